/*
 * Tests the conversions between templates and text or byte arrays. Text is decoded as hexadecimal
 * or Base64, and Base64 is encoded on one line. A scrambled block is joined behind a template and
 * split off again, including from arrays that are truncated or carry no family mark. The
 * one-to-one header edit and blank trimming are also checked. Templates come from the small
 * compactTemplate fixtures, so no prints are needed.
 */
#include "engine/template_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tests/template_fixtures.h"
#include "match/template_decode.h"

namespace tamsek::engine::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cases show the rule: text is read as hexadecimal only when it is of even length and made of
// upper-case hex digits. Anything else, even "AAAA", which is valid Base64, is read as Base64.
TEST(TemplateStrings, DecodeFollowsTheHexadecimalOrBase64Rule) {
  struct Case {
    const char* text;
    Bytes expected;
    const char* why;
  };
  const Case cases[] = {
      {"", {}, "empty text is hexadecimal and gives nothing"},
      {"CA9A", {0xCA, 0x9A}, "upper-case hex pairs are hexadecimal"},
      {"ca9a", {0x71, 0xAF, 0x5A}, "the same in lower case is Base64"},
      {"CA9", {0x08, 0x0F}, "odd-length hex is Base64 (missing padding accepted)"},
      {"AAAA", {0xAA, 0xAA}, "valid Base64 made of hex digits is still hexadecimal"},
      {"AQID", {0x01, 0x02, 0x03}, "Base64 with a non-hex letter"},
      {"AQI=", {0x01, 0x02}, "Base64 with padding"},
      {"AQ\nID", {0x01, 0x02, 0x03}, "characters outside the alphabet are skipped"},
      {"0G", {0xD0}, "a non-hex letter makes it Base64; two sextets give one byte"},
  };
  // The reason and the input are printed with each failure, so a broken case names itself.
  for (const Case& c : cases) EXPECT_EQ(DecodeTemplateString(c.text), c.expected) << c.why << ": " << c.text;
}

TEST(TemplateStrings, HexPairsLeaveATrailingDigitAsOneByteAndRefuseOtherCharacters) {
  // "CA9" gives the pair 0xCA and then the lone trailing digit as its own byte, 0x09. The digit is
  // not shifted into a high nibble.
  EXPECT_EQ(HexPairsToBytes("CA9"), (Bytes{0xCA, 0x09}));
  EXPECT_EQ(HexPairsToBytes("0F1E"), (Bytes{0x0F, 0x1E}));
  // Any character outside upper-case hex, such as a lower-case letter or a space, empties the
  // whole result rather than leaving a partial one.
  EXPECT_TRUE(HexPairsToBytes("CA9a").empty());
  EXPECT_TRUE(HexPairsToBytes("CA 9A").empty());
}

// Lengths 0 to 399 cover every remainder modulo 3 many times. For example, 5 bytes give (5+2)/3*4
// = 8 characters, which matches the 8 of "Zm9vYmE=".
TEST(TemplateStrings, Base64RoundTripsEveryLengthWithoutLineBreaks) {
  Bytes bytes;
  for (int n = 0; n < 400; ++n) {
    const std::string text = EncodeTemplateString(bytes);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(base64Decode(text), bytes) << n;
    // The byte is appended after the checks, so the first pass encodes the empty array.
    bytes.push_back(static_cast<std::uint8_t>(n * 31 + 7));
  }
  EXPECT_EQ(EncodeTemplateString(Bytes{'f', 'o', 'o', 'b', 'a'}), "Zm9vYmE=");
}

// Version 29 is paired with the verification kind and versions 26 and 27 with the registration
// kind.
TEST(TemplateStrings, SplitFindsTheScrambledBlockBehindATemplateOfVersions24To31) {
  for (int version : {26, 27, 29}) {
    const Bytes templ = compactTemplate(version, version == 29 ? kKindVerification : kKindRegistration);
    Bytes block(300);
    // The block holds the bytes 0 to 255 and then wraps back to 0 to 43 through the uint8 cast.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    const Bytes joined = JoinTemplate(templ, &block);
    // The block follows the template directly, with no length field or separator in between.
    ASSERT_EQ(joined.size(), templ.size() + 300);
    EXPECT_EQ(joined[templ.size()], 0x6D);  // block byte 0, scrambled

    const SplitTemplateResult split = SplitTemplate(joined);
    EXPECT_TRUE(split.templateValid) << version;
    EXPECT_TRUE(split.blockPresent) << version;
    // templatePart may be longer than the template, so only templateLength bytes of it are
    // compared.
    EXPECT_EQ(split.templateLength, static_cast<int>(templ.size()));
    EXPECT_EQ(Bytes(split.templatePart.begin(), split.templatePart.begin() + split.templateLength), templ);
    // The block buffer is always kBlockBuffer long, whatever was appended, so only the 300 written
    // bytes are compared.
    EXPECT_EQ(Bytes(split.block.begin(), split.block.begin() + 300), block) << version;
    EXPECT_EQ(split.block.size(), kBlockBuffer);
  }
}

TEST(TemplateStrings, SplitWithoutABlockOrWithoutATemplate) {
  const Bytes templ = compactTemplate(26);
  SplitTemplateResult alone = SplitTemplate(templ);
  EXPECT_TRUE(alone.templateValid);
  EXPECT_FALSE(alone.blockPresent);
  // With no appended bytes, the block stays all zero.
  EXPECT_EQ(alone.block, Bytes(kBlockBuffer, 0));

  // Version 32 followed by bytes: no block; the array's first bytes are copied and XORed.
  Bytes generic = compactTemplate(32, kKindGeneric);
  generic.push_back(0x11);
  SplitTemplateResult noBlock = SplitTemplate(generic);
  EXPECT_TRUE(noBlock.templateValid);
  EXPECT_FALSE(noBlock.blockPresent);
  EXPECT_EQ(noBlock.block[0], generic[0] ^ 0x6D);
  // Nothing after the copied bytes is filled.
  EXPECT_EQ(noBlock.block[1], 0);  // r = 1: one byte copied

  // No family mark: the array is the block, unscrambled, at most 300 bytes.
  Bytes junk(500, 0x42);
  SplitTemplateResult none = SplitTemplate(junk);
  EXPECT_FALSE(none.templateValid);
  // The 500 unmarked bytes are copied unchanged up to byte 299, and byte 300 stays zero.
  EXPECT_EQ(none.block[299], 0x42);
  EXPECT_EQ(none.block[300], 0);
}

TEST(TemplateStrings, TruncatedTemplatesAreRefusedAndNothingIsReadPastTheArray) {
  const Bytes templ = compactTemplate(26);
  // Cuts of 0, 1, 2 and 5 bytes, and one byte short of the whole template.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, templ.size() - 1}) {
    const Bytes cut(templ.begin(), templ.begin() + static_cast<std::ptrdiff_t>(n));
    const SplitTemplateResult split = SplitTemplate(cut);
    EXPECT_FALSE(split.templateValid) << n;
    // Each cut is refused as a template but lands unchanged at the start of the block. This shows
    // the array is read only up to its own length.
    EXPECT_EQ(Bytes(split.block.begin(), split.block.begin() + static_cast<std::ptrdiff_t>(n)), cut);
    // Joining a refused template with no block gives nothing.
    EXPECT_TRUE(JoinTemplate(cut, nullptr).empty()) << n;
  }
}

TEST(TemplateStrings, OneToOneTestsAndEditsNeedTheWholeHeaderWord) {
  Bytes reg = compactTemplate(26);
  EXPECT_FALSE(isOneToOneArray(reg));
  modifyArrayForm(reg, true);
  EXPECT_TRUE(isOneToOneArray(reg));
  // Switching a version-26 registration array to the one-to-one form gives version 27, and
  // switching back restores 26.
  EXPECT_EQ(templateVersion(reg.data()), 27);
  modifyArrayForm(reg, false);
  EXPECT_EQ(templateVersion(reg.data()), 26);

  Bytes one{0x9B};  // low byte of a version-27 header word only
  EXPECT_FALSE(isOneToOneArray(one));
  // A single byte cannot hold the header word, so the edit leaves it untouched.
  modifyArrayForm(one, false);
  EXPECT_EQ(one, Bytes{0x9B});
  EXPECT_FALSE(isOneToOneArray(Bytes{}));
}

TEST(TemplateStrings, TrimRemovesControlCharactersAndBlanks) {
  EXPECT_EQ(trimBlanks(" \t a b\r\n"), "a b");
  // Control characters such as \x01 are removed like blanks. Inner spaces, as in "a b", are kept.
  EXPECT_EQ(trimBlanks(" \x01 "), "");
}

}  // namespace
}  // namespace tamsek::engine::test

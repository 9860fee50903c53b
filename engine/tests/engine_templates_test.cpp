// The engine's template members and template files.
#include <fstream>

#include "engine/tests/engine_fixture.h"
#include "engine/tests/template_fixtures.h"
#include "match/template_decode.h"

namespace tamsek::engine::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class EngineTemplates : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = sensor::test::makeTempFolder("tpl"); }
  void TearDown() override { fs::remove_all(folder_); }
  // A started engine without a sensor (the template limit comes from its manager).
  void start() { ASSERT_EQ(engine_.InitEngine(), 2); }
  fs::path folder_;
  TVXFPEng engine_{sensor::test::makeTempFolder("nolibs")};
};

TEST_F(EngineTemplates, StringMembersFollowTheDecodingRules) {
  const Bytes reg = compactTemplate(26);
  std::string text;
  EXPECT_TRUE(engine_.EncodeTemplate(Variant::fromBytes(reg), text));
  // EncodeTemplate1 returns the same text that EncodeTemplate writes into its out-parameter.
  EXPECT_EQ(engine_.EncodeTemplate1(Variant::fromBytes(reg)), text);
  Variant decoded;
  EXPECT_TRUE(engine_.DecodeTemplate(text, decoded));
  EXPECT_EQ(decoded, Variant::fromBytes(reg));
  // A short hexadecimal string decodes to its bytes, and an empty string gives an empty byte array
  // rather than null.
  EXPECT_EQ(engine_.DecodeTemplate1("CA9A").bytes(), (Bytes{0xCA, 0x9A}));
  EXPECT_TRUE(engine_.DecodeTemplate1("").isBytes());
  EXPECT_TRUE(engine_.DecodeTemplate1("").bytes().empty());

  // ModifyTemplateStr answers in Base64 even for hexadecimal input.
  std::string hex;
  // Builds the uppercase hexadecimal form of the template, two digits per byte.
  for (std::uint8_t b : reg) {
    const char* digits = "0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  EXPECT_FALSE(engine_.IsOneToOneTemplateStr(hex));
  std::string modified = hex;
  // The hexadecimal input is decoded, marked as one-to-one (true), and written back as Base64.
  engine_.ModifyTemplateStr(modified, true);
  Bytes expected = reg;
  expected[0] = static_cast<std::uint8_t>(expected[0] + 1);  // 26 -> 27 in the low six bits
  EXPECT_EQ(modified, EncodeTemplateString(expected));
  EXPECT_TRUE(engine_.IsOneToOneTemplateStr(modified));

  Variant array = Variant::fromBytes(reg);
  engine_.ModifyTemplate(array, true);
  EXPECT_TRUE(engine_.IsOneToOneTemplate(array));
  Variant shortArray = Variant::fromBytes(Bytes{0x9B});
  // A one-byte array is left as it is and is not reported as one-to-one.
  engine_.ModifyTemplate(shortArray, false);
  EXPECT_EQ(shortArray.bytes(), Bytes{0x9B});
  EXPECT_FALSE(engine_.IsOneToOneTemplate(shortArray));
}

TEST_F(EngineTemplates, GenerationSelectorsDifferBetweenArraysAndStrings) {
  const Bytes nine = compactTemplate(26), ten = {'F', 'P', 'S', '2', 0, 0, 0, 0, 0, 12, 1, 2};
  engine_.state().setTemplates([&](EngineState& s) {
    s.RegTemplate9 = Variant::fromBytes(nine);
    s.RegTemplate10 = Variant::fromBytes(ten);
    s.VerTemplate9 = Variant::fromBytes(ten);
  });
  // For arrays, "9" and "10" pick the matching registration template, and any other selector such
  // as "8" gives unassigned.
  EXPECT_EQ(engine_.GetTemplateEx("9").bytes(), nine);
  EXPECT_EQ(engine_.GetTemplateEx("10").bytes(), ten);
  EXPECT_TRUE(engine_.GetTemplateEx("8").isUnassigned());
  // The string form treats "8" like "10" and encodes the version-10 template.
  EXPECT_EQ(engine_.GetTemplateAsStringEx("8"), EncodeTemplateString(ten));
  EXPECT_EQ(engine_.GetTemplateAsStringEx("9"), EncodeTemplateString(nine));
  EXPECT_EQ(engine_.GetVerTemplateEx("9").bytes(), ten);
  // Only VerTemplate9 was set, so the "10" verification selector has nothing to return.
  EXPECT_TRUE(engine_.GetVerTemplateEx("10").isUnassigned());
  engine_.state().setTemplates([](EngineState& s) { s.RegTemplate10 = Variant::null(); });
  // A null template gives an empty string instead of the encoding of nothing.
  EXPECT_EQ(engine_.GetTemplateAsStringEx("10"), "");
}

TEST_F(EngineTemplates, FilesAreReadWholeAndReplacedOnlyByACompleteWrite) {
  const fs::path file = folder_ / "a.tpl";
  const Bytes reg = compactTemplate(26);
  EXPECT_TRUE(engine_.SaveTemplate(file.string(), Variant::fromBytes(reg)));
  EXPECT_EQ(ReadTemplateFile(file.string()), reg);
  // The file is read, marked as one-to-one, and written back whole.
  engine_.ModifyTemplateFile(file.string(), true);
  EXPECT_TRUE(engine_.IsOneToOneTemplateFile(file.string()));
  engine_.SaveTemplateStr(file.string(), "CA9A");
  EXPECT_EQ(ReadTemplateFile(file.string()), (Bytes{0xCA, 0x9A}));
  // Only the target is left in the folder: the temporary files were renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);

  // A path of only whitespace is refused with false.
  EXPECT_FALSE(engine_.SaveTemplate("  \t", Variant::fromBytes(reg)));
  EXPECT_FALSE(WriteTemplateFile((folder_ / "missing" / "b.tpl").string(), reg));
  // The same missing folder gives false from WriteTemplateFile but an EngineError from
  // SaveTemplateStr.
  EXPECT_THROW(engine_.SaveTemplateStr((folder_ / "missing" / "b.tpl").string(), "CA9A"), EngineError);
  // Reading or modifying a file that does not exist throws.
  EXPECT_THROW(engine_.IsOneToOneTemplateFile((folder_ / "none.tpl").string()), EngineError);
  EXPECT_THROW(engine_.ModifyTemplateFile((folder_ / "none.tpl").string(), true), EngineError);

  // A directory in the way: the write fails and the directory is untouched.
  fs::create_directories(folder_ / "dir" / "inside");
  // A directory at the target path makes the write fail, and nothing inside it is removed.
  EXPECT_FALSE(WriteTemplateFile((folder_ / "dir").string(), reg));
  EXPECT_TRUE(fs::exists(folder_ / "dir" / "inside"));

  // Files above the size cap are refused, not read.
  const fs::path big = folder_ / "big.tpl";
  std::ofstream(big, std::ios::binary).write(std::string(kMaxTemplateFileSize + 1, 'x').data(),
                                             static_cast<std::streamsize>(kMaxTemplateFileSize + 1));
  // One byte over kMaxTemplateFileSize is enough to throw.
  EXPECT_THROW(ReadTemplateFile(big.string()), EngineError);
}

TEST_F(EngineTemplates, BlockMembersNeedAStartedEngine) {
  const Bytes ver = JoinTemplate(compactTemplate(29, kKindVerification), nullptr);
  Bytes block(300, 0);
  // A 300-byte block whose first byte is 9 is appended to the verification template.
  block[0] = 9;
  Bytes withBlock = JoinTemplate(ver, &block);
  // Before InitEngine, both block members throw.
  EXPECT_THROW(engine_.CompressTemplate(EncodeTemplateString(withBlock)), EngineError);
  EXPECT_THROW(engine_.ConvertToTamsek(Variant::fromBytes(withBlock)), EngineError);
  start();
  const Variant compressed = engine_.CompressTemplate(EncodeTemplateString(withBlock));
  // CompressTemplate returns just the appended block. An empty string gives a block of 300 zero
  // bytes.
  EXPECT_EQ(compressed.bytes(), block);
  EXPECT_EQ(engine_.CompressTemplate("").bytes(), Bytes(300, 0));

  const Variant cut = engine_.ConvertToTamsek(Variant::fromBytes(withBlock));
  Bytes expected = ver;
  expected.push_back(0);
  // ConvertToTamsek drops the block and keeps the template, followed by one zero byte.
  EXPECT_EQ(cut.bytes(), expected);
  // Three bytes that are not a template give unassigned.
  EXPECT_TRUE(engine_.ConvertToTamsek(Variant::fromBytes(Bytes{1, 2, 3})).isUnassigned());
  engine_.EndEngine();
  EXPECT_THROW(engine_.CompressTemplate(""), EngineError);
}

TEST_F(EngineTemplates, ConversionsAndFittingReplaceTheArrayOnlyOnSuccess) {
  // A version-32 template becomes version 26, followed by one zero byte.
  const Bytes generic = compactTemplate(32, kKindGeneric);
  const Variant converted = engine_.ConvertAttTemplate(Variant::fromBytes(generic));
  ASSERT_TRUE(converted.isBytes());
  EXPECT_EQ(converted.bytes().size(), generic.size() + 1);
  EXPECT_EQ(templateVersion(converted.bytes().data()), 26);
  EXPECT_EQ(converted.bytes().back(), 0);
  // A template already at version 26 and a null input both give null.
  EXPECT_TRUE(engine_.ConvertAttTemplate(Variant::fromBytes(compactTemplate(26))).isNull());
  EXPECT_TRUE(engine_.ConvertAttTemplate(Variant::null()).isNull());

  Variant fitted = Variant::fromBytes(compactTemplate(26));
  const std::int32_t r = engine_.SetTemplateLen(fitted, 120);
  // The template is refitted to at most 120 bytes. The array is replaced by the new r bytes, and
  // the length recorded in the template agrees with r.
  ASSERT_GT(r, 0);
  EXPECT_LE(r, 120);
  EXPECT_EQ(fitted.bytes().size(), static_cast<std::size_t>(r));
  EXPECT_EQ(templateLength(fitted.bytes()), r);

  Variant junk = Variant::fromBytes(Bytes{1, 2, 3});
  // A call that fails returns 0 and leaves the array as given.
  EXPECT_EQ(engine_.SetTemplateLen(junk, 120), 0);
  EXPECT_EQ(junk.bytes(), (Bytes{1, 2, 3}));
}

TEST_F(EngineTemplates, ATemplateStringOfTheCurrentTemplateIsEmptyWhileItIsNull) {
  EXPECT_EQ(engine_.GetTemplateAsString(), "");
  engine_.state().setTemplates([](EngineState& s) { s.CurrentTemplate = Variant::fromIntegers({-1, 10, 0, 0}); });
  // Each of the four integers becomes four little-endian bytes: -1 gives FF FF FF FF, and 10 gives
  // 0A 00 00 00.
  EXPECT_EQ(base64Decode(engine_.GetTemplateAsString()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tamsek::engine::test

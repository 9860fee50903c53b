/*
 * Splits, joins and converts template arrays. SplitTemplate and JoinTemplate move between an array
 * and its template part plus unscrambled block, using the match library's length and version
 * readers. The hex reader, the libb64 wrappers and the string functions turn arrays into host text
 * and back. Every function here is stateless.
 */
#include "engine/template_strings.h"

#include <algorithm>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

#include "match/compact_template.h"
#include "match/template_decode.h"

namespace tamsek::engine {

namespace {
bool versionCarriesBlock(int version) { return version >= 24 && version <= 31; }
}  // namespace

SplitTemplateResult SplitTemplate(std::span<const std::uint8_t> array, int templateLimit) {
  SplitTemplateResult out;
  out.templatePart.assign(kTemplatePartBuffer, 0);
  out.block.assign(kBlockBuffer, 0);
  // Clamped to 0..kBlockBuffer so the copy below never overruns the 1264-byte block buffer; a
  // negative limit copies nothing.
  const std::size_t limit = static_cast<std::size_t>(std::clamp(templateLimit, 0, static_cast<int>(kBlockBuffer)));

  std::size_t d = 0;
  if (hasTemplateMark(array)) {
    const int length = templateLength(array);
    // A decoded length of 0, a negative length or one above 8192 leaves d at 0, and the template
    // is not valid.
    if (length > 0 && static_cast<std::size_t>(length) <= kTemplatePartBuffer) d = static_cast<std::size_t>(length);
  }
  out.templateValid = d > 0;
  std::size_t blockStart = 0;
  std::size_t r = array.size();
  if (out.templateValid) {
    out.templateLength = static_cast<int>(d);
    std::copy_n(array.begin(), d, out.templatePart.begin());
    r = array.size() - d;
    out.blockPresent = r > 0 && versionCarriesBlock(templateVersion(array.data()));
    // Without a block, blockStart stays 0, so the bytes copied below come from the array's start.
    if (out.blockPresent) blockStart = d;
  }
  // Never more than the array holds from the block's start.
  const std::size_t n = std::min({r, limit, array.size() - blockStart});
  std::copy_n(array.begin() + static_cast<std::ptrdiff_t>(blockStart), n, out.block.begin());
  if (out.templateValid) {
    // The copied bytes are XORed only when the template is valid; an unreadable array's bytes stay
    // as they were.
    for (std::size_t i = 0; i < n; ++i) out.block[i] ^= kBlockScramble;
  }
  return out;
}

std::vector<std::uint8_t> JoinTemplate(std::span<const std::uint8_t> templ, const std::vector<std::uint8_t>* block,
                                       int templateLimit) {
  const int d = templateLength(templ);
  // A negative decoded length counts as 0, so such a template contributes no bytes.
  std::vector<std::uint8_t> out(templ.begin(), templ.begin() + std::max(d, 0));
  if (block != nullptr) {
    const std::size_t limit = static_cast<std::size_t>(std::max(templateLimit, 0));
    for (std::size_t i = 0; i < limit; ++i) {
      // Missing bytes are zero before the XOR, so a 10-byte block at limit 300 ends in 290 bytes
      // of 0x6D.
      const std::uint8_t b = i < block->size() ? (*block)[i] : 0;
      out.push_back(b ^ kBlockScramble);
    }
  }
  return out;
}

std::vector<std::uint8_t> HexPairsToBytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2 + 1);
  int pending = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return {};
    }
    if (pending < 0) {
      pending = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
      pending = -1;
    }
  }
  // Example: "ABC" yields 0xAB, then 0x0C.
  if (pending >= 0) out.push_back(static_cast<std::uint8_t>(pending));
  return out;
}

std::vector<std::uint8_t> DecodeTemplateString(std::string_view text) {
  std::vector<std::uint8_t> hex = HexPairsToBytes(text);
  // The sizes are equal only when every character is a hex digit and their count is even. "ABC" (3
  // characters, 2 bytes) goes to Base64, as does any text with other characters.
  if (text.size() == 2 * hex.size()) return hex;
  return base64Decode(text);
}

std::string EncodeTemplateString(std::span<const std::uint8_t> array) { return base64Encode(array); }

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  // libb64 writes at most 4 characters per 3 bytes plus a line break every 72
  // characters and one at the end; the breaks are removed below.
  std::string out;
  // Room for four characters per full group of three, the line breaks, and a last partial group
  // with its padding.
  out.resize(bytes.size() / 3 * 4 + bytes.size() / 54 + 16);
  base64_encodestate state;
  base64_init_encodestate(&state);
  std::size_t written = 0;
  // Blocks of a size that fits libb64's int lengths.
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  // kChunk is a multiple of 3, so no chunk leaves a partial group for the next one.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    written += static_cast<std::size_t>(base64_encode_block(reinterpret_cast<const char*>(bytes.data() + at),
                                                            static_cast<int>(n), out.data() + written, &state));
  }
  written += static_cast<std::size_t>(base64_encode_blockend(out.data() + written, &state));
  out.resize(written);
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }), out.end());
  return out;
}

std::vector<std::uint8_t> base64Decode(std::string_view text) {
  // Each four characters give at most three bytes; the extra 3 covers a final group without
  // padding.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  base64_decodestate state;
  base64_init_decodestate(&state);
  std::size_t written = 0;
  constexpr std::size_t kChunk = 4 * 1024 * 1024;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, text.size() - at);
    written += static_cast<std::size_t>(base64_decode_block(text.data() + at, static_cast<int>(n),
                                                            reinterpret_cast<char*>(out.data() + written), &state));
  }
  out.resize(written);
  return out;
}

bool isOneToOneArray(std::span<const std::uint8_t> array) {
  // The size test keeps isOneToOneTemplate from reading a header word that the array does not
  // hold.
  return array.size() >= 2 && isOneToOneTemplate(array.data());
}

void modifyArrayForm(std::vector<std::uint8_t>& array, bool oneToOne) {
  if (array.size() >= 2) modifyTemplateForm(array.data(), oneToOne);
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

}  // namespace tamsek::engine

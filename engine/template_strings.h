// Template arrays and their text form: the layout of a generation-9 template
// followed by an appended block, splitting and joining that layout, and the
// Base64 / hexadecimal text the host keeps templates in.
//
// Pure functions: no engine state, callable from any thread. Every reader gets
// the length of what it reads and never reads past it; buffers are filled only
// up to their size (a part that does not fit is refused, not cut or overrun).
//
// Template array: a generation-9 template (compact, legacy, star or extended)
// whose end is its decoded length, optionally followed by the appended block.
// A block is present when bytes follow a template of version 24..31; it is
// stored scrambled (every byte XOR 0x6D). The engine writes blocks of exactly
// the template limit (300 bytes) and reads at most that many.
//
// Template string: the array in Base64 (RFC 4648 alphabet, "=" padding, no line
// breaks). On input, text made only of 0-9 and A-F (upper case) whose length
// is exactly twice the number of bytes it yields is hexadecimal instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsek::engine {

inline constexpr int kTemplateLimit = 300;         // bytes of an appended block
inline constexpr std::size_t kBlockBuffer = 1264;  // the block output of SplitTemplate
// The template part of SplitTemplate holds the longest template any reader
// accepts (compact templates reach 2048 bytes, extended ones with 250 minutiae
// and a map about 2400); a decoded template longer than this is refused.
inline constexpr std::size_t kTemplatePartBuffer = 8192;
inline constexpr std::uint8_t kBlockScramble = 0x6D;

struct SplitTemplateResult {
  std::vector<std::uint8_t> templatePart;  // kTemplatePartBuffer bytes, zeroed past the template
  std::vector<std::uint8_t> block;         // kBlockBuffer bytes, zeroed past the copied block
  int templateLength = 0;                  // decoded length of the template part (0: not valid)
  bool templateValid = false;              // the array starts with a template that decodes and fits
  bool blockPresent = false;               // bytes follow a template of version 24..31
};

// Splits an array into its template part and its block. When the array starts
// with a readable template (family mark, decodes, fits the part buffer): the
// template's bytes go to the template part; when bytes follow and the version
// is 24..31, up to `templateLimit` of them are the block, unscrambled. When
// bytes follow a template of another version, there is no block; the first
// bytes of the array are copied to the block buffer all the same (and XORed),
// as hosts have always seen it. When the array does not start with a readable
// template, up to `templateLimit` bytes from its start go to the block buffer
// unchanged and the template is not valid.
SplitTemplateResult SplitTemplate(std::span<const std::uint8_t> array, int templateLimit = kTemplateLimit);

// The template's decoded bytes followed, when `block` is given, by the block
// scrambled and sized to `templateLimit` (cut, or padded with zero bytes before
// scrambling). A template that does not decode contributes nothing.
std::vector<std::uint8_t> JoinTemplate(std::span<const std::uint8_t> templ, const std::vector<std::uint8_t>* block,
                                       int templateLimit = kTemplateLimit);

// Hexadecimal pairs to bytes: any character outside 0-9, A-F gives an empty
// result; a single digit left at the end becomes one byte of its value.
std::vector<std::uint8_t> HexPairsToBytes(std::string_view text);

// Text to array: hexadecimal when the text is exactly twice as long as its
// hexadecimal reading, otherwise Base64 (characters outside the alphabet are
// skipped; missing padding is accepted).
std::vector<std::uint8_t> DecodeTemplateString(std::string_view text);
// Array to Base64, no line breaks.
std::string EncodeTemplateString(std::span<const std::uint8_t> array);

// Base64 of RFC 4648 through libb64 (its encoder's line breaks removed).
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> base64Decode(std::string_view text);

// Header-word tests and edits on a whole array; an array shorter than the
// header word is not one-to-one and is left unchanged.
bool isOneToOneArray(std::span<const std::uint8_t> array);
void modifyArrayForm(std::vector<std::uint8_t>& array, bool oneToOne);

// Text with leading and trailing characters of code 32 and below removed.
std::string_view trimBlanks(std::string_view text);

}  // namespace tamsek::engine

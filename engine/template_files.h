// Template files: a file holds a template array's bytes and nothing else.
//
// Callable from any thread. ReadTemplateFile throws EngineError (the members
// that read files then fail with an error result); WriteTemplateFile answers
// false. A write goes to a temporary file beside the target that is then
// renamed over it, so a failed write never leaves a cut or empty file where a
// good one was.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamsek::engine {

// An engine operation that failed: the control's interface turns it into an
// error result carrying this message.
struct EngineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest template file read: far above any template (second-generation
// templates take at most 16384 bytes), small enough that a wrong file name
// costs no memory.
inline constexpr std::uintmax_t kMaxTemplateFileSize = 1 << 20;

// The whole file. Throws EngineError for a missing or unreadable file, or one
// larger than kMaxTemplateFileSize.
std::vector<std::uint8_t> ReadTemplateFile(std::string_view fileName);

// Writes `bytes` to the file named (untrimmed) `fileName`; false when the name
// is blank (only characters of code 32 and below) or any step fails, and then
// an existing file keeps its old contents.
bool WriteTemplateFile(std::string_view fileName, std::span<const std::uint8_t> bytes);

}  // namespace tamsek::engine

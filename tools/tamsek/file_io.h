// Reading and writing whole files for the `tamsek` program and its image
// library, with the checks a user can rely on: every read is bounded (a file,
// pipe or device that never ends is refused as too large, not read into memory
// without limit), every write and close is checked, and a folder or device
// given where a file is expected is named for what it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsek::cli {

// Limits of the readers: a template (any family, with room for data after it),
// a feature JSON file or gallery list, and an image file.
inline constexpr size_t kMaxTemplateFileBytes = size_t{1} << 20;
inline constexpr size_t kMaxTextFileBytes = size_t{16} << 20;
inline constexpr size_t kMaxImageFileBytes = size_t{256} << 20;

// A file that cannot be read or written; the message names the file.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What `path` is when it is not a regular file: "a folder", "a character
// device", "a block device", "a pipe", "a socket"; empty for a regular file or
// a path that does not exist. Symbolic links are followed.
std::string fileKind(const std::string& path);

// Reads the whole of `path` ("-": standard input). Refuses folders, and more
// than `maxBytes` bytes with "<path>: too large (more than N bytes)".
std::vector<uint8_t> readFile(const std::string& path, size_t maxBytes);
// The same, with the limit chosen from the first bytes read (at most 4096; all
// of a shorter file): lets a reader of several formats bound each by its own.
std::vector<uint8_t> readFile(const std::string& path,
                              const std::function<size_t(std::span<const uint8_t> head)>& maxBytesFor);

// Writes `size` bytes to `path` ("-": standard output), checking every write
// and the close. On failure a regular file left incomplete is removed.
void writeFile(const std::string& path, const uint8_t* data, size_t size);
inline void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace tamsek::cli

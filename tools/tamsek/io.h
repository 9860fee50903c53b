// File and stream helpers of the `tamsek` program (see file_io.h for the
// checks they make).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tamsek/file_io.h"

namespace tamsek::cli {

// Reads a whole file, or standard input for "-", of at most `maxBytes`;
// throws FileError.
std::vector<uint8_t> readBytes(const std::string& path, size_t maxBytes = kMaxTextFileBytes);
std::string readText(const std::string& path, size_t maxBytes = kMaxTextFileBytes);
// Writes bytes to a file, checking every write and the close; throws FileError.
void writeBytes(const std::string& path, const uint8_t* data, size_t size);

}  // namespace tamsek::cli

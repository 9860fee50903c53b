// File and stream helpers of the `tamsek` program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsek::cli {

// Reads a whole file, or standard input for "-"; throws CommandError.
std::vector<uint8_t> readBytes(const std::string& path);
std::string readText(const std::string& path);
// Writes bytes to a file; throws CommandError.
void writeBytes(const std::string& path, const uint8_t* data, size_t size);

}  // namespace tamsek::cli

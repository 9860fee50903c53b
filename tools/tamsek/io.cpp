/*
 * Thin wrappers that pass the io.h calls to readFile and writeFile, so their size limits and
 * checks apply unchanged; readText copies the bytes into a string as they are.
 */
#include "tools/tamsek/io.h"

namespace tamsek::cli {

std::vector<uint8_t> readBytes(const std::string& path, size_t maxBytes) { return readFile(path, maxBytes); }

std::string readText(const std::string& path, size_t maxBytes) {
  const std::vector<uint8_t> bytes = readFile(path, maxBytes);
  return std::string(bytes.begin(), bytes.end());
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) { writeFile(path, data, size); }

}  // namespace tamsek::cli

#include "tools/tamsek/io.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "tools/tamsek/commands.h"

namespace tamsek::cli {

std::vector<uint8_t> readBytes(const std::string& path) {
  if (path == "-") {
    std::istreambuf_iterator<char> begin(std::cin), end;
    return std::vector<uint8_t>(begin, end);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CommandError("cannot open " + path);
  std::istreambuf_iterator<char> begin(in), end;
  return std::vector<uint8_t>(begin, end);
}

std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw CommandError("cannot write " + path);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw CommandError("cannot write " + path);
}

}  // namespace tamsek::cli

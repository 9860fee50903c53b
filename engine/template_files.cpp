/*
 * Reads and writes whole template files. ReadTemplateFile checks the file's kind and size before
 * it allocates, then returns the bytes or throws EngineError. WriteTemplateFile writes to a
 * numbered temporary file beside the target and renames that file into place. It reports every
 * failure as false, removing the temporary where one was made.
 */
#include "engine/template_files.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engine/template_strings.h"

namespace tamsek::engine {

namespace fs = std::filesystem;

namespace {
fs::path pathOf(std::string_view name) { return fs::path(std::string(name)); }
}  // namespace

std::vector<std::uint8_t> ReadTemplateFile(std::string_view fileName) {
  const fs::path path = pathOf(fileName);
  std::error_code ec;
  // The error_code overload keeps a failed status query from throwing; a query that fails and a
  // path that is a directory both count as not found.
  if (!fs::is_regular_file(path, ec)) throw EngineError("template file not found: " + std::string(fileName));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw EngineError("cannot read template file: " + std::string(fileName));
  // Checked before the buffer is sized from the file size, so no read allocates more than
  // kMaxTemplateFileSize bytes.
  if (size > kMaxTemplateFileSize) {
    throw EngineError("template file too large (" + std::to_string(size) + " bytes, at most " +
                      std::to_string(kMaxTemplateFileSize) + "): " + std::string(fileName));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EngineError("cannot open template file: " + std::string(fileName));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank while it was read gives what was there.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Only bad() fails here: the eof and fail bits that a short read sets are expected and are
  // handled by the resize above.
  if (in.bad()) throw EngineError("cannot read template file: " + std::string(fileName));
  return bytes;
}

bool WriteTemplateFile(std::string_view fileName, std::span<const std::uint8_t> bytes) {
  if (trimBlanks(fileName).empty()) return false;
  const fs::path target = pathOf(fileName);
  // A name of its own for every write, so two engines writing the same target
  // never share a temporary file.
  static std::atomic<unsigned> counter{0};
  fs::path temporary = target;
  // The counter is shared by every call in the process, so a target t.bin gets t.bin.tmp1, then
  // t.bin.tmp2, and so on.
  temporary += ".tmp" + std::to_string(++counter);
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ec);
      return false;
    }
  }
  // Runs only after the block above has closed the temporary's stream, so the renamed file holds
  // everything that was written.
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace tamsek::engine

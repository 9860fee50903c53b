// Feeds arbitrary bytes to the settings-file reader as a whole file. Besides memory
// safety it checks what the upgrade relies on: a value that is stored reads back as
// stored, every other key reads as before, a second identical store leaves the bytes
// unchanged (the file never grows run after run), and whatever cannot be stored leaves
// the file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/engine/ini_file.h"
#include "update/engine/text.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

using halvor::update::IniDocument;
using halvor::update::IniError;
using halvor::update::equalsNoCase;

void tryStore(const std::string& bytes, const std::string& section, const std::string& key,
              const std::string& value) {
  IniDocument doc;
  try {
    doc = IniDocument::parse(bytes);
  } catch (const IniError&) {
    return;  // refused as a whole: nothing to store into
  }
  const std::vector<IniDocument::Entry> before = doc.entries();
  const std::string original = doc.bytes();
  try {
    doc.set(section, key, value);
  } catch (const IniError&) {
    check(doc.bytes() == original);  // a refused value changes nothing
    return;
  }
  const std::string once = doc.bytes();
  IniDocument back = IniDocument::parse(once);
  check(back.get(section, key) == value);
  // Every other key reads as before.
  for (const auto& e : before)
    if (!(equalsNoCase(e.section, section) && equalsNoCase(e.key, key))) check(back.get(e.section, e.key) == e.value);
  back.set(section, key, value);
  check(back.bytes() == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  IniDocument doc;
  try {
    doc = IniDocument::parse(bytes);
  } catch (const IniError&) {
    return 0;
  }
  // Unchanged, a document gives back exactly the bytes it was read from.
  check(doc.bytes() == bytes);
  for (const auto& e : doc.entries()) check(doc.get(e.section, e.key) == e.value);

  // Store a value taken from the input's own tail into a section and key also taken
  // from it, and a server entry as the upgrade writes one.
  const size_t cut = size / 2;
  const std::string tail = bytes.substr(cut, 24);
  tryStore(bytes, "Halvor", "Serv", tail);
  tryStore(bytes, tail.empty() ? "S" : tail, "Usna", "0A1B2C");
  const std::vector<IniDocument::Entry> entries = doc.entries();
  if (!entries.empty()) tryStore(bytes, entries.front().section, entries.front().key, tail);
  return 0;
}

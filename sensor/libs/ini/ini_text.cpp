/*
 * Splits the text into lines, drops blank and comment lines, and remembers the latest section
 * header. Each name/value pair goes to the handler together with that section. A malformed line
 * does not stop the scan: only the number of the first such line is kept and returned.
 */
#include "sensor/libs/ini/ini_text.h"

#include <algorithm>
#include <string>

namespace tamsek::ini {

namespace {

// Only space, tab and CR count as blank, so the CR of a CR LF line end is removed here.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A comment starts at ';' after a space or tab, so values may hold ';' itself.
std::string_view withoutComment(std::string_view s) {
  // The scan starts at index 1 because a comment needs a blank before its ';'. A ';' in the first
  // position of the value is therefore kept.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ';' && (s[i - 1] == ' ' || s[i - 1] == '\t')) return s.substr(0, i);
  }
  return s;
}

}  // namespace

int parseIniText(std::string_view text, const EntryHandler& entry) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  int firstError = 0;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++number;
    // A last line without '\n' makes find return npos, and std::min turns that into the end of the
    // text.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = trim(text.substr(pos, end - pos));
    // After the last line, pos becomes text.size() or size()+1, and either value ends the loop.
    pos = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos) {
        // Text after ']' is ignored, and "[]" selects the empty section.
        section = std::string(trim(line.substr(1, close - 1)));
        continue;
      }
    } else if (const std::size_t split = line.find_first_of("=:"); split != std::string_view::npos && split > 0) {
      // The comment is cut off before trimming, so "a= ;x" gives an empty value. A line such as
      // "=x" has split 0 and falls through to the error below.
      entry(section, trim(line.substr(0, split)), trim(withoutComment(line.substr(split + 1))));
      continue;
    }
    if (firstError == 0) firstError = number;
  }
  return firstError;
}

}  // namespace tamsek::ini

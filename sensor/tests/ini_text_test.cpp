/*
 * Checks parseIniText against a table of texts. read joins every entry the parser reports as
 * "section.name=value", separated by '|', and keeps the parser's answer: the first bad line, or 0
 * when every line parses. The cases cover trimming, entries before any section, a byte order mark
 * with CR LF, both comment styles, and bad lines whose neighbours are still read.
 */
#include "sensor/libs/ini/ini_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsek::ini {
namespace {

struct Case {
  const char* text;
  const char* entries;  // "section.name=value" joined by '|'
  int errorLine;
};

// Entries are joined in the order they are reported, so each expected string also checks that
// order. An entry outside any section gets a leading '.', as in ".Count=1".
std::string read(const std::string& text, int& error) {
  std::string out;
  error = parseIniText(text, [&](std::string_view section, std::string_view name, std::string_view value) {
    if (!out.empty()) out += '|';
    out.append(section).append(".").append(name).append("=").append(value);
  });
  return out;
}

TEST(IniText, ReadsSectionsEntriesAndCommentsAndReportsTheFirstBadLine) {
  const std::vector<Case> cases = {
      {"", "", 0},
      {"[Sensor]\nWidth=300\nHeight = 400 \n", "Sensor.Width=300|Sensor.Height=400", 0},
      {"Key=before any section\n", ".Key=before any section", 0},
      {"\xEF\xBB\xBF[A]\r\nx=1\r\n", "A.x=1", 0},                       // byte order mark, CR LF
      {"; comment\n# comment\n[ A ]\n\tx: 2\n", "A.x=2", 0},             // ':' separates too
      {"[A]\nx=1 ; note\ny=a;b\nz=\n", "A.x=1|A.y=a;b|A.z=", 0},          // ';' after a space only
      {"[A]\nImageFolder=C:\\prints\\set 1\n", "A.ImageFolder=C:\\prints\\set 1", 0},
      {"[vxfpCap\nCount=1\n", ".Count=1", 1},                          // section without ']'
      {"[A]\nx=1\njust words\n=value\ny=2", "A.x=1|A.y=2", 3},          // last line without newline
  };
  for (const Case& c : cases) {
    int error = -1;
    EXPECT_EQ(read(c.text, error), c.entries) << c.text;
    EXPECT_EQ(error, c.errorLine) << c.text;
  }
}

}  // namespace
}  // namespace tamsek::ini

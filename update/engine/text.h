// Text helpers of the upgrade tool: trimming, statement assembly, SQL literals and the
// GBK (code page 936) conversions at the edges where the business application's files
// and digests expect GBK bytes. Inside the tool every text is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvor::update {

// Removes leading and trailing characters with codes 32 and below.
std::string trimmed(std::string_view text);

// ASCII upper case; bytes above 127 are left as they are.
std::string upperAscii(std::string_view text);

// Case-insensitive (ASCII) equality.
bool equalsNoCase(std::string_view a, std::string_view b);

// Joins statement lines with CR LF, the separator of every multi-line statement.
std::string joinLines(const std::vector<std::string>& lines);

// The text with every single quote doubled, ready to stand between two quotes.
std::string escapeQuotes(std::string_view text);

// 'text' with embedded quotes doubled.
std::string quoteLiteral(std::string_view text);

// The text with the insides of string literals ('..', ".."), and comments blanked out
// (same length, line ends kept), so that keywords and markers are only found in code.
std::string maskLiterals(std::string_view sql);

// UTF-8 <-> GBK. Throws std::runtime_error when a text cannot be represented.
std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

// Any conversion iconv knows ("UTF-16LE", "GBK", ...). Throws std::runtime_error when
// the text is not valid in `from` or cannot be represented in `to`.
std::string recode(std::string_view text, const char* to, const char* from);

// UTF-8 -> the charset of the current locale (used for messages on a terminal);
// characters the locale cannot show are replaced by '?'.
std::string utf8ToLocale(std::string_view utf8);

}  // namespace halvor::update

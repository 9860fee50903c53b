/*
 * Provides byte-wise trimming and ASCII case folding, CR LF joining of statement lines, SQL quote
 * doubling and literal masking, and iconv-based recoding between UTF-8, GBK and the locale's
 * charset. The functions share no state. quoteLiteral builds on escapeQuotes, and equalsNoCase
 * builds on upperAscii. recode, utf8ToGbk, gbkToUtf8 and utf8ToLocale all run through one internal
 * convert loop, which either throws or writes '?' when it meets input it cannot convert.
 */
#include "update/engine/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <stdexcept>

namespace halvor::update {

// Bytes are compared as unsigned char, so bytes above 127 (parts of UTF-8 or GBK characters) are
// never taken for space; "\t ab \r\n" gives "ab", and an all-blank text gives an empty string.
std::string trimmed(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // upperAscii keeps the length, so the size test only saves the two copies when the lengths
  // already differ.
  return a.size() == b.size() && upperAscii(a) == upperAscii(b);
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The separator goes only between lines: {"a","b"} gives "a\r\nb", one line comes back
    // unchanged and an empty vector gives "".
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

std::string escapeQuotes(std::string_view text) {
  std::string out;
  // This is only a lower bound, because each quote adds a byte: "O'Brien" becomes "O''Brien".
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// The text with the insides of string literals, quoted names and comments blanked out,
// so that keywords are only ever found in the statement's own code.
std::string maskLiterals(std::string_view sql) {
  std::string m(sql);
  size_t i = 0;
  const size_t n = sql.size();
  // Line ends are kept so the masked text has the same lines as the input; the k < n guard covers
  // an unterminated literal or comment, where `to` can be n.
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k)
      if (m[k] != '\r' && m[k] != '\n') m[k] = ' ';
  };
  while (i < n) {
    char c = sql[i];
    // The quote characters themselves stay and only the inside is blanked; an unterminated literal
    // runs to the end, leaving i at n + 1, which ends the loop.
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          // A doubled quote is an escaped quote inside the literal: in 'it''s' the pair is skipped
          // and the scan ends at the last quote.
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      blank(i + 1, j);
      i = j + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // The dashes are blanked together with the rest of the line, but the line end itself is left
      // in place.
      size_t j = sql.find('\n', i);
      if (j == std::string_view::npos) j = n;
      blank(i, j);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string_view::npos ? n : j + 2;
      blank(i, j);
      i = j;
    } else {
      ++i;
    }
  }
  return m;
}

std::string quoteLiteral(std::string_view text) {
  std::string out(1, '\'');
  out += escapeQuotes(text);
  out += '\'';
  return out;
}

namespace {

// Converts with iconv; `lossy` replaces what the target cannot hold by '?'.
std::string convert(std::string_view text, const char* to, const char* from, bool lossy) {
  // Failing to open means iconv does not know the pair, so nothing needs closing before the throw.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("no conversion from ") + from + " to " + to);
  std::string out;
  // A mutable copy is needed because iconv advances a non-const input pointer.
  std::string input(text);
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // iconv advances both pointers, so whatever it wrote before stopping is appended even when it
    // reports an error; E2BIG only means the 1024-byte buffer filled up, and the next pass starts
    // with an empty one.
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ is an invalid sequence and EINVAL an incomplete one at the end of the input; in lossy
    // mode both cost one '?' and the scan goes on.
    if (lossy && (errno == EILSEQ || errno == EINVAL)) {
      // Skip one input character (a UTF-8 lead byte and its continuation bytes).
      ++in;
      --inLeft;
      while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --inLeft;
      }
      out += '?';
      continue;
    }
    iconv_close(cd);
    throw std::runtime_error(std::string("text cannot be converted from ") + from + " to " + to);
  }
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // The call with null input writes any sequence that returns a stateful target encoding to its
  // initial state.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<size_t>(outPtr - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string recode(std::string_view text, const char* to, const char* from) {
  return convert(text, to, from, false);
}

std::string utf8ToGbk(std::string_view utf8) { return convert(utf8, "GBK", "UTF-8", false); }

std::string gbkToUtf8(std::string_view gbk) { return convert(gbk, "UTF-8", "GBK", false); }

std::string utf8ToLocale(std::string_view utf8) {
  const char* codeset = nl_langinfo(CODESET);
  std::string target = codeset ? codeset : "";
  // An empty codeset, UTF-8 and the plain ASCII codeset name all get the bytes unchanged, so no
  // conversion is opened for them.
  if (target.empty() || target == "UTF-8" || target == "ANSI_X3.4-1968") return std::string(utf8);
  return convert(utf8, target.c_str(), "UTF-8", true);
}

}  // namespace halvor::update

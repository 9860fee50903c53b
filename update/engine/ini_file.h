// An INI file as the Windows profile functions read it, kept line by line so that a
// change rewrites one line (or adds one section or key) and leaves every other byte of
// the file as it was: sections and keys of others, comments, blank lines, line ends,
// the encoding, and lines this reader does not understand.
//
// Reading is strict. A line is blank, a comment (";" or "#" first), a section header
// ("[" first, "]" last; the name is everything between, so it may hold brackets), or
// key=value (name and value trimmed). Anything else (a header without its "]", a line
// without "=", a control character inside a line, bytes that are not text in the
// file's encoding) is kept as it is and never read; keys after a header that is not
// understood belong to no section until the next good header. Names are matched
// without regard to ASCII letter case; the first match wins for reading and writing.
//
// Encodings: a file with a UTF-16 (LE or BE) or UTF-8 byte-order mark is read and
// written in that encoding; any other file is GBK (code page 936), the code page of the
// business application. Names and values cross this interface in UTF-8.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvor::update {

// A file that cannot be read as a whole, or a value that cannot be written so that it
// reads back the same.
struct IniError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class IniDocument {
 public:
  enum class Encoding { Gbk, Utf8, Utf16Le, Utf16Be };

  struct Entry {
    std::string section, key, value;
    bool operator==(const Entry&) const = default;
  };

  IniDocument() = default;
  // The bytes of a file (empty for a missing one). Throws IniError when a file with a
  // UTF-16 or UTF-8 mark is not text in that encoding.
  static IniDocument parse(std::string_view bytes);

  Encoding encoding() const { return encoding_; }
  // The value of `key` in `section`, or nothing.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Every key that reads back, in file order (later duplicates left out).
  std::vector<Entry> entries() const;
  // Sets one value: the key's line is rewritten when it exists, otherwise the key is
  // added at the end of its section, or a new section at the end of the file. Throws
  // IniError (and changes nothing) when the name or value would not read back the same:
  // empty names, control characters (line breaks among them), blanks at either end, "="
  // in a key, a key beginning with "[", ";" or "#", or a character the file's encoding
  // cannot hold.
  void set(std::string_view section, std::string_view key, std::string_view value);
  // The file's bytes.
  std::string bytes() const;

 private:
  // BadSection: a line that opens a section but is not understood.
  enum class Kind { Blank, Comment, Section, BadSection, Key, Unknown };
  struct Line {
    std::string raw;   // bytes in the file's encoding (UTF-8 for UTF-16 files)
    std::string eol;   // "\r\n", "\n" or "" (last line without a line end)
    Kind kind = Kind::Unknown;
    std::string text;  // UTF-8, when the line decoded
    std::string name;  // section name or key (UTF-8)
    std::string value;
    size_t valueAt = 0;  // where the value may start in `text` (after "=")
  };
  static Line classify(std::string raw, std::string text, bool decoded);
  std::string encodeLine(const std::string& utf8) const;
  Line makeLine(const std::string& utf8) const;
  // Indexes of the lines and the section each key line belongs to (-1: none).
  std::vector<int> owners() const;

  Encoding encoding_ = Encoding::Gbk;
  std::string newline_ = "\r\n";
  std::vector<Line> lines_;
};

}  // namespace halvor::update

/*
 * Turns the bytes of a settings file into a list of lines, each keeping its raw bytes and line end
 * and classified once, and serves every read and write from that list. parse picks the encoding
 * from the byte-order mark: UTF-16 text is converted to UTF-8 as a whole, UTF-8 is only checked,
 * and anything else is GBK, decoded line by line. get, entries and set find each key's section
 * through owners(). set builds new lines through encodeLine and classify and refuses any line that
 * would not read back the same. bytes joins the raw lines and their ends, and converts UTF-16 back
 * at the end.
 */
#include "update/engine/ini_file.h"

#include "update/engine/text.h"

namespace halvor::update {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// Control characters other than the tab (which counts as a blank).
bool hasControl(std::string_view text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) return true;
  return false;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Joins texts (a plain loop: GCC 12 misreads "literal" + std::string temporaries).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace

// The order of the tests decides the kind: a comment line is a Comment even when it holds control
// characters, and "[a=b]" is a section header, not a key. For example, "  [Main]  " gives the
// Section "Main", while "[ ]" trims to an empty name and gives BadSection.
IniDocument::Line IniDocument::classify(std::string raw, std::string text, bool decoded) {
  Line line;
  line.raw = std::move(raw);
  if (!decoded) {
    // Bytes that are not text: kept, never read. One that opens a section still ends
    // the section before it, since its keys cannot be told apart from that one's.
    line.kind = trimmed(line.raw).rfind('[', 0) == 0 ? Kind::BadSection : Kind::Unknown;
    return line;
  }
  line.text = std::move(text);
  const std::string t = trimmed(line.text);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t[0] == ';' || t[0] == '#') {
    line.kind = Kind::Comment;
  } else if (hasControl(t)) {
    line.kind = t[0] == '[' ? Kind::BadSection : Kind::Unknown;
  } else if (t[0] == '[') {
    line.name = t.size() >= 2 && t.back() == ']' ? trimmed(std::string_view(t).substr(1, t.size() - 2)) : "";
    line.kind = line.name.empty() ? Kind::BadSection : Kind::Section;
  } else if (size_t eq = line.text.find('='); eq != std::string::npos) {
    line.name = trimmed(std::string_view(line.text).substr(0, eq));
    line.value = trimmed(std::string_view(line.text).substr(eq + 1));
    line.valueAt = eq + 1;
    line.kind = line.name.empty() ? Kind::Unknown : Kind::Key;
  } else {
    line.kind = Kind::Unknown;
  }
  return line;
}

IniDocument IniDocument::parse(std::string_view bytes) {
  IniDocument doc;
  std::string content;
  // For UTF-16 files `content` is UTF-8 from here on, so their Line.raw holds UTF-8 and only
  // bytes() converts it back.
  if (startsWith(bytes, kUtf16LeMark) || startsWith(bytes, kUtf16BeMark)) {
    doc.encoding_ = startsWith(bytes, kUtf16LeMark) ? Encoding::Utf16Le : Encoding::Utf16Be;
    const char* utf16 = doc.encoding_ == Encoding::Utf16Le ? "UTF-16LE" : "UTF-16BE";
    try {
      content = recode(bytes.substr(2), "UTF-8", utf16);
      // Only text that is written back exactly as it was read is taken (a character
      // iconv reads but will not write would make the file impossible to save).
      if (recode(content, utf16, "UTF-8") != bytes.substr(2)) throw std::runtime_error("no round trip");
    } catch (const std::runtime_error&) {
      throw IniError("the file is marked as UTF-16 but is not UTF-16 text");
    }
  } else if (startsWith(bytes, kUtf8Mark)) {
    doc.encoding_ = Encoding::Utf8;
    content = std::string(bytes.substr(kUtf8Mark.size()));
    try {
      recode(content, "UTF-16LE", "UTF-8");  // proves the text is UTF-8
    } catch (const std::runtime_error&) {
      throw IniError("the file is marked as UTF-8 but is not UTF-8 text");
    }
  } else {
    content = std::string(bytes);
  }

  bool newlineSeen = false;
  size_t start = 0;
  // Splitting "a\r\nb\n" gives "a" with "\r\n" and "b" with "\n". No empty line follows the final
  // "\n", because the loop stops at the end of the content. An empty file gives no lines, and
  // newline_ stays "\r\n".
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = content.size();
    // Only a "\r" directly before "\n" counts as part of the line end. A "\r" anywhere else stays
    // in the text, where hasControl makes the line Unknown.
    const bool crlf = !last && end > start && content[end - 1] == '\r';
    std::string raw = content.substr(start, end - start - (crlf ? 1 : 0));
    std::string eol = last ? "" : crlf ? "\r\n" : "\n";
    start = last ? end : end + 1;
    if (!last && !newlineSeen) {
      doc.newline_ = eol;  // new lines follow the file's own line ends
      newlineSeen = true;
    }
    std::string text;
    bool decoded = true;
    // Only GBK files decode per line. A line that fails keeps decoded false, so classify judges it
    // from its raw bytes alone and it is never read.
    if (doc.encoding_ == Encoding::Gbk) {
      try {
        text = gbkToUtf8(raw);
      } catch (const std::runtime_error&) {
        decoded = false;
      }
    } else {
      text = raw;
    }
    Line line = classify(std::move(raw), std::move(text), decoded);
    line.eol = std::move(eol);
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

// Lines before the first header stay -1. A BadSection resets the owner to -1, so its keys belong
// to no section until the next good header.
std::vector<int> IniDocument::owners() const {
  std::vector<int> owner(lines_.size(), -1);
  int current = -1;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Kind::Section) current = static_cast<int>(i);
    if (lines_[i].kind == Kind::BadSection) current = -1;
    owner[i] = current;
  }
  return owner;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
  std::vector<int> owner = owners();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // Lines are scanned in file order, so the first matching key wins, even across repeated
    // headers of the same section.
    if (line.kind != Kind::Key || owner[i] < 0 || !equalsNoCase(line.name, key)) continue;
    if (equalsNoCase(lines_[static_cast<size_t>(owner[i])].name, section)) return line.value;
  }
  return std::nullopt;
}

std::vector<IniDocument::Entry> IniDocument::entries() const {
  std::vector<Entry> out;
  std::vector<int> owner = owners();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind != Kind::Key || owner[i] < 0) continue;
    const std::string& section = lines_[static_cast<size_t>(owner[i])].name;
    bool seen = false;
    // Scanning `out` for each line keeps the first occurrence of a section and key pair and drops
    // later ones, in keeping with get.
    for (const Entry& e : out) seen = seen || (equalsNoCase(e.section, section) && equalsNoCase(e.key, line.name));
    if (!seen) out.push_back({section, line.name, line.value});
  }
  return out;
}

// Returns the bytes to store in Line.raw: GBK for GBK files, and UTF-8 for the others. Those are
// converted later in bytes(), so the round trip through UTF-16 checks now that writing will
// succeed.
std::string IniDocument::encodeLine(const std::string& utf8) const {
  try {
    if (encoding_ == Encoding::Gbk) {
      std::string gbk = utf8ToGbk(utf8);
      if (gbkToUtf8(gbk) != utf8) throw std::runtime_error("no round trip");
      return gbk;
    }
    // Lines of a Unicode file stay UTF-8 until the file is written: prove now that they
    // can be written (and read back) then.
    const char* unicode = encoding_ == Encoding::Utf16Be ? "UTF-16BE" : "UTF-16LE";
    if (recode(recode(utf8, unicode, "UTF-8"), "UTF-8", unicode) != utf8) throw std::runtime_error("no round trip");
    return utf8;
  } catch (const std::runtime_error&) {
    throw IniError(encoding_ == Encoding::Gbk
                       ? cat({"'", utf8, "' cannot be written in the settings file's code page (GBK)"})
                       : cat({"'", utf8, "' is not text that the settings file can hold"}));
  }
}

IniDocument::Line IniDocument::makeLine(const std::string& utf8) const {
  Line line = classify(encodeLine(utf8), utf8, true);
  line.eol = newline_;
  return line;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  auto refuse = [](const std::string& what) { throw IniError(what); };
  // All checks run before any line is touched, so a refusal leaves the document unchanged.
  if (section.empty() || hasControl(section) || trimmed(section) != section)
    refuse(cat({"section name '", section, "' cannot be stored in a settings file"}));
  if (key.empty() || hasControl(key) || trimmed(key) != key || key.find('=') != std::string_view::npos ||
      key[0] == '[' || key[0] == ';' || key[0] == '#')
    refuse(cat({"key name '", key, "' cannot be stored in a settings file"}));
  if (hasControl(value) || trimmed(value) != value)
    refuse(cat({"the value of ", key, " holds a line break, a control character or blanks at an end"}));

  std::vector<int> owner = owners();
  // lastOfSection follows only the keys of the first header with this name. A new key therefore
  // lands there, after that section's last key and before any comments or blank lines that follow
  // it.
  int firstSection = -1;  // the first header of the section
  int lastOfSection = -1;  // the last key line of that section (or its header)
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section && equalsNoCase(line.name, section) && firstSection < 0) {
      firstSection = static_cast<int>(i);
      lastOfSection = firstSection;
    }
    if (line.kind != Kind::Key || owner[i] < 0) continue;
    if (owner[i] == firstSection) lastOfSection = static_cast<int>(i);
    if (equalsNoCase(lines_[static_cast<size_t>(owner[i])].name, section) && equalsNoCase(line.name, key)) {
      // The key's own line: its name and the text up to "=" stay as they are.
      const std::string text = cat({std::string_view(line.text).substr(0, line.valueAt), value});
      Line updated = classify(encodeLine(text), text, true);
      updated.eol = line.eol;
      // The rewritten line is classified again and checked before it replaces the old one. Any
      // doubt about the result refuses the change instead of writing a line that reads
      // differently.
      if (updated.kind != Kind::Key || updated.value != value) refuse(cat({"the value of ", key, " would not read back"}));
      lines_[i] = std::move(updated);
      return;
    }
  }

  Line keyLine = makeLine(cat({key, "=", value}));
  if (keyLine.kind != Kind::Key || keyLine.name != key || keyLine.value != value)
    refuse(cat({"the value of ", key, " would not read back"}));
  if (firstSection >= 0) {
    Line& before = lines_[static_cast<size_t>(lastOfSection)];
    // When the insertion point is the file's last line, which has no line end, it receives
    // newline_. Without it the new key would be joined onto that line.
    if (before.eol.empty()) before.eol = newline_;
    lines_.insert(lines_.begin() + lastOfSection + 1, std::move(keyLine));
    return;
  }
  Line header = makeLine(cat({"[", section, "]"}));
  if (header.kind != Kind::Section || header.name != section)
    refuse(cat({"section name '", section, "' would not read back"}));
  // For the same reason, a final line without a line end receives one before the new header is
  // appended.
  if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = newline_;
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(keyLine));
}

std::string IniDocument::bytes() const {
  std::string content;
  for (const Line& line : lines_) {
    content += line.raw;
    content += line.eol;
  }
  // GBK raw lines are already the file's bytes. A UTF-8 file gets its mark back, and UTF-16
  // content is converted as a whole behind its mark. A file read without a mark is GBK, so it
  // gains none.
  switch (encoding_) {
    case Encoding::Gbk:
      return content;
    case Encoding::Utf8:
      return cat({kUtf8Mark, content});
    case Encoding::Utf16Le:
      return cat({kUtf16LeMark, recode(content, "UTF-16LE", "UTF-8")});
    case Encoding::Utf16Be:
      return cat({kUtf16BeMark, recode(content, "UTF-16BE", "UTF-8")});
  }
  return content;
}

}  // namespace halvor::update

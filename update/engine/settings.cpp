/*
 * Keeps the tool's settings in an INI file under the Windows folder of a Wine prefix. Values such
 * as user and password are stored scrambled as hexadecimal pairs chained from a random seed.
 * Windows paths are resolved into the prefix's dosdevices tree, matching existing entries
 * regardless of letter case. Each write re-reads the file, applies its changes and replaces the
 * file atomically through a temporary copy, following links to the real file.
 */
#include "update/engine/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "update/engine/ini_file.h"
#include "update/engine/text.h"

namespace halvor::update {

namespace fs = std::filesystem;

namespace {

std::string_view effectiveKey(std::string_view key) {
  return key.empty() ? kDefaultScrambleKey : key;
}

void appendHex(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a run of one or two hexadecimal digits; an empty or non-hexadecimal run is a
// conversion error, as reading "$" + run as a number would be.
unsigned readHexPair(std::string_view text, size_t pos) {
  // Takes up to two characters, so a lone last digit yields a one-digit value.
  std::string_view pair = pos < text.size() ? text.substr(pos, 2) : std::string_view{};
  if (pair.empty())
    throw ConversionError("'' is not a valid hexadecimal value");
  unsigned value = 0;
  for (char c : pair) {
    int d = hexDigit(c);
    if (d < 0) throw ConversionError("'" + std::string(pair) + "' is not a valid hexadecimal value");
    value = value * 16 + static_cast<unsigned>(d);
  }
  return value;
}

unsigned char randomSeed() {
  // One generator per thread, seeded once from random_device.
  static thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(generator));
}

}  // namespace

std::string ScrambleSetting(std::string_view text, std::string_view key) {
  return ScrambleSetting(text, key, randomSeed());
}

// Blank text gives an empty result. Output is the seed pair and then one pair per byte, each
// chained to the previous: seed 0x10, byte 'A' (65) and key byte 0x20 give ((16+65)%255)^0x20 =
// 0x71, so "1071".
std::string ScrambleSetting(std::string_view text, std::string_view key, unsigned char seed) {
  if (trimmed(text).empty()) return {};
  std::string_view k = effectiveKey(key);
  unsigned a = seed;
  std::string out;
  out.reserve(2 + 2 * text.size());
  appendHex(out, a);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned b = static_cast<unsigned char>(text[i]);
    unsigned keyByte = static_cast<unsigned char>(k[i % k.size()]);
    a = ((a + b) % 255) ^ keyByte;
    appendHex(out, a);
  }
  return out;
}

std::string UnscrambleSetting(std::string_view text, std::string_view key) {
  if (trimmed(text).empty()) return {};
  std::string_view k = effectiveKey(key);
  unsigned a = readHexPair(text, 0);
  std::string out;
  size_t pos = 2;  // the third character
  size_t i = 0;
  do {
    unsigned x = readHexPair(text, pos);
    unsigned keyByte = static_cast<unsigned char>(k[i % k.size()]);
    int p = static_cast<int>(x ^ keyByte);
    // Reverses the chaining: in the example, 0x71^0x20 = 81 and 81-16 = 65, 'A'; when the sum
    // wrapped past 255 the difference is non-positive and 255 is added back.
    int plain = static_cast<int>(a) < p ? p - static_cast<int>(a) : p - static_cast<int>(a) + 255;
    out += static_cast<char>(plain & 0xFF);
    a = x;
    pos += 2;
    ++i;
  } while (pos + 1 < text.size());  // a pair starting before the last character
  return out;
}

Environment Environment::current() {
  auto get = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // An empty variable counts as unset.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  return Environment{get("WINDIR"), get("WINEPREFIX"), get("HOME"), get("XDG_CONFIG_HOME")};
}

fs::path winePrefix(const Environment& env) {
  if (env.winePrefix) return fs::path(*env.winePrefix);
  return fs::path(env.home.value_or(".")) / ".wine";
}

// Tried in order: WINDIR resolved into the prefix, the prefix's drive_c/windows when it exists,
// then XDG_CONFIG_HOME/halvor, then HOME/.config/halvor.
fs::path windowsFolder(const Environment& env) {
  fs::path prefix = winePrefix(env);
  if (env.windir) {
    std::string dir = trimmed(*env.windir);
    if (!dir.empty()) return resolveWindowsPath(dir, prefix);
  }
  std::error_code ec;
  fs::path wineWindows = prefix / "drive_c" / "windows";
  if (fs::is_directory(wineWindows, ec)) return wineWindows;
  if (env.xdgConfigHome) return fs::path(*env.xdgConfigHome) / "halvor";
  return fs::path(env.home.value_or(".")) / ".config" / "halvor";
}

namespace {

// Both separators split, and empty components are dropped, so "a\\\\b/" gives {"a","b"}.
std::vector<std::string> splitComponents(std::string_view rest) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : rest) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// Appends each component, preferring an existing entry that differs only in letter case.
fs::path appendComponents(fs::path base, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      base = base.parent_path();
      continue;
    }
    fs::path exact = base / part;
    std::error_code ec;
    // The case-insensitive match is sought only when the exact entry is missing; the first match
    // in directory order wins, otherwise the name is kept as written.
    if (!fs::exists(exact, ec) && fs::is_directory(base, ec)) {
      for (const auto& entry : fs::directory_iterator(base, ec)) {
        if (equalsNoCase(entry.path().filename().string(), part)) {
          exact = entry.path();
          break;
        }
      }
    }
    base = exact;
  }
  return base;
}

}  // namespace

fs::path resolveWindowsPath(std::string_view path, const fs::path& prefix) {
  bool trailing = !path.empty() && (path.back() == '\\' || path.back() == '/');
  fs::path result;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // The drive letter is lowercased: "C:\\Windows\\" becomes prefix/dosdevices/c:/windows/, and
    // "\\\\srv\\share" becomes prefix/dosdevices/unc/srv/share; anything else is returned
    // untouched.
    char drive = static_cast<char>(path[0] | 0x20);
    result = appendComponents(prefix / "dosdevices" / (std::string(1, drive) + ":"),
                              splitComponents(path.substr(2)));
  } else if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    result = appendComponents(prefix / "dosdevices" / "unc", splitComponents(path.substr(2)));
  } else {
    return fs::path(path);
  }
  if (trailing) result /= "";
  return result;
}

char unmappedDrive(const fs::path& path) {
  fs::path walked;
  for (const fs::path& part : path) {
    const std::string name = part.string();
    if (walked.filename() == "dosdevices" && name.size() == 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
      std::error_code ec;
      // The drive entry must lead to a directory, so a missing or dangling drive link returns its
      // lowercase letter; 0 means every drive found is mapped.
      if (!fs::is_directory(walked / part, ec)) return static_cast<char>(name[0] | 0x20);
    }
    walked /= part;
  }
  return 0;
}

void createFolders(const fs::path& folder) {
  if (char drive = unmappedDrive(folder))
    throw std::runtime_error(std::string("drive ") + static_cast<char>(drive - 'a' + 'A') +
                             ": is not mapped in the Wine prefix (" + folder.string() + ")");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot create the folder " + folder.string() + ": " + ec.message());
}

SettingsFile SettingsFile::inWindowsFolder(const Environment& env) {
  return SettingsFile(windowsFolder(env) / std::string(kSettingsFileName));
}

namespace {

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};  // a missing file reads as empty
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read the settings file " + path.string());
  return data.str();
}

// The file a chain of links leads to (the path itself when it is no link); a dangling
// link gives the missing file it names.
fs::path followLinks(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    // Stops after 40 hops; a relative target is resolved against the folder of the link that names
    // it.
    if (hops == 40) throw std::runtime_error("too many levels of links at " + path.string());
    fs::path target = fs::read_symlink(p, ec);
    if (ec) throw std::runtime_error("cannot read the link " + p.string() + ": " + ec.message());
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
}

// Replaces `file` by `data` through a temporary file in the same folder, keeping the
// permissions (and, where allowed, the owner) of the file it replaces.
void replaceFile(const fs::path& file, const std::string& data) {
  struct stat old {};
  const bool existed = ::stat(file.c_str(), &old) == 0;
  if (file.has_parent_path()) createFolders(file.parent_path());
  fs::path temp = file;
  // The process id keeps concurrent writers from sharing one temporary file in the same folder.
  temp += ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  auto fail = [&](const std::string& what) {
    // errno is saved before close and unlink can overwrite it.
    int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(error));
  };
  if (fd < 0) fail("cannot write the settings file");
  if (existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) fail("cannot keep the permissions of");
    // Only root may give a file to another owner; otherwise it stays the writer's.
    [[maybe_unused]] int owned = ::fchown(fd, old.st_uid, old.st_gid);
  }
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // Retries interrupted writes and continues after partial ones.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write the settings file");
    done += static_cast<size_t>(n);
  }
  // Data reaches the disk before the rename, so a crash leaves either the old file or the complete
  // new one.
  if (::fsync(fd) != 0) fail("cannot write the settings file");
  if (::close(fd) != 0) {
    // fd is cleared first so fail does not close it twice.
    fd = -1;
    fail("cannot write the settings file");
  }
  fd = -1;
  if (::rename(temp.c_str(), file.c_str()) != 0) fail("cannot replace the settings file");
}

}  // namespace

std::string SettingsFile::read(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  // The file is re-read on each call; a missing file or key gives `fallback`.
  IniDocument doc = IniDocument::parse(fileBytes(path_));
  std::optional<std::string> value = doc.get(section, key);
  return value ? *value : std::string(fallback);
}

void SettingsFile::write(std::string_view section, std::string_view key, std::string_view value) const {
  write({{std::string(section), std::string(key), std::string(value)}});
}

void SettingsFile::write(const std::vector<Value>& values) const {
  // Follows links so the link stays and its target is replaced.
  const fs::path file = followLinks(path_);
  const std::string before = fileBytes(file);
  IniDocument doc = IniDocument::parse(before);
  for (const Value& v : values) doc.set(v.section, v.key, v.value);
  const std::string after = doc.bytes();
  // An unchanged document is not rewritten, but a missing file is still created.
  if (after == before && fs::exists(file)) return;
  replaceFile(file, after);
}

void saveConnection(const SettingsFile& settings, std::string_view server, std::string_view user,
                    std::string_view password) {
  std::string serv = trimmed(server);
  // A fresh random seed per save makes the scrambled user and password differ each time, so this
  // write always replaces the file.
  settings.write({{"Halvor", "Serv", serv},
                  {serv, "Usna", ScrambleSetting(utf8ToGbk(trimmed(user)), kSettingsKey)},
                  {serv, "Pswd", ScrambleSetting(utf8ToGbk(trimmed(password)), kSettingsKey)}});
}

std::string savedServer(const SettingsFile& settings) {
  return settings.read("Halvor", "Serv", kDefaultServer);
}

Credentials savedCredentials(const SettingsFile& settings, std::string_view server) {
  std::string serv = trimmed(server);
  Credentials c;
  // A blank server gives empty credentials; a missing key reads as empty and unscrambles to empty.
  if (serv.empty()) return c;
  c.user = gbkToUtf8(UnscrambleSetting(settings.read(serv, "Usna"), kSettingsKey));
  c.password = gbkToUtf8(UnscrambleSetting(settings.read(serv, "Pswd"), kSettingsKey));
  return c;
}

}  // namespace halvor::update

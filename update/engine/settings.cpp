#include "update/engine/settings.h"

// Bytes pass through unconverted: the file is GBK and the tool converts at this edge.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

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
  static thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<unsigned char>(std::uniform_int_distribution<int>(0, 255)(generator));
}

}  // namespace

std::string ScrambleSetting(std::string_view text, std::string_view key) {
  return ScrambleSetting(text, key, randomSeed());
}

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
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  return Environment{get("WINDIR"), get("WINEPREFIX"), get("HOME"), get("XDG_CONFIG_HOME")};
}

fs::path winePrefix(const Environment& env) {
  if (env.winePrefix) return fs::path(*env.winePrefix);
  return fs::path(env.home.value_or(".")) / ".wine";
}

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

SettingsFile SettingsFile::inWindowsFolder(const Environment& env) {
  return SettingsFile(windowsFolder(env) / std::string(kSettingsFileName));
}

namespace {

void loadIni(CSimpleIniA& ini, const fs::path& path) {
  ini.SetUnicode(false);  // bytes pass through unchanged: the file is GBK
  ini.SetMultiKey(false);
  ini.SetSpaces(false);   // key=value, as Windows writes it
  std::ifstream in(path, std::ios::binary);
  if (!in) return;  // a missing file reads as empty
  std::ostringstream data;
  data << in.rdbuf();
  if (ini.LoadData(data.str()) < 0)
    throw std::runtime_error("cannot read the settings file " + path.string());
}

}  // namespace

std::string SettingsFile::read(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  CSimpleIniA ini;
  loadIni(ini, path_);
  const char* value =
      ini.GetValue(utf8ToGbk(section).c_str(), utf8ToGbk(key).c_str(), nullptr);
  if (!value) return std::string(fallback);
  return gbkToUtf8(value);
}

void SettingsFile::write(std::string_view section, std::string_view key,
                         std::string_view value) const {
  CSimpleIniA ini;
  loadIni(ini, path_);
  if (ini.SetValue(utf8ToGbk(section).c_str(), utf8ToGbk(key).c_str(),
                   utf8ToGbk(value).c_str()) < 0)
    throw std::runtime_error("cannot store a value in the settings file");
  std::string data;
  if (ini.Save(data) < 0) throw std::runtime_error("cannot write the settings file");
  // Windows line ends, as the business application's own files have them.
  std::string crlf;
  crlf.reserve(data.size() + data.size() / 16);
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) crlf += '\r';
    crlf += data[i];
  }
  std::error_code ec;
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
  fs::path temp = path_;
  temp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << crlf;
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write the settings file " + path_.string());
    }
  }
  fs::rename(temp, path_, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot replace the settings file " + path_.string());
  }
}

void saveConnection(const SettingsFile& settings, std::string_view server, std::string_view user,
                    std::string_view password) {
  std::string serv = trimmed(server);
  settings.write("Halvor", "Serv", serv);
  settings.write(serv, "Usna", ScrambleSetting(utf8ToGbk(trimmed(user)), kSettingsKey));
  settings.write(serv, "Pswd", ScrambleSetting(utf8ToGbk(trimmed(password)), kSettingsKey));
}

std::string savedServer(const SettingsFile& settings) {
  return settings.read("Halvor", "Serv", kDefaultServer);
}

Credentials savedCredentials(const SettingsFile& settings, std::string_view server) {
  std::string serv = trimmed(server);
  Credentials c;
  if (serv.empty()) return c;
  c.user = gbkToUtf8(UnscrambleSetting(settings.read(serv, "Usna"), kSettingsKey));
  c.password = gbkToUtf8(UnscrambleSetting(settings.read(serv, "Pswd"), kSettingsKey));
  return c;
}

}  // namespace halvor::update

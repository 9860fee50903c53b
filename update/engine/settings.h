// Connection settings shared with the business application: the settings file
// "HalvorPath.Ini" in the Windows folder, and the scrambling of the stored user name
// and password.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halvor::update {

// Key used for "Usna" and "Pswd"; an empty key means kDefaultScrambleKey.
inline constexpr std::string_view kSettingsKey = "4e07c2f9a1d85b36";
inline constexpr std::string_view kDefaultScrambleKey = "quorta";

inline constexpr std::string_view kSettingsFileName = "HalvorPath.Ini";
inline constexpr std::string_view kDefaultClientPath = "D:\\HALVOR\\Clt\\";
inline constexpr std::string_view kDefaultServer = ".\\SQLEXPRESS";

// A stored value that is not made of hexadecimal pairs.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Scrambles the bytes of `text` (GBK bytes for texts of the settings file): a seed byte
// and one byte per input byte, each as two upper-case hexadecimal digits. A text that is
// empty after trimming gives an empty result. The seed comes from a random source; the
// overload with `seed` makes the output reproducible.
std::string ScrambleSetting(std::string_view text, std::string_view key);
std::string ScrambleSetting(std::string_view text, std::string_view key, unsigned char seed);

// The inverse of ScrambleSetting; returns the plain bytes. Throws ConversionError when a
// digit pair that must be read is missing or not hexadecimal.
std::string UnscrambleSetting(std::string_view text, std::string_view key);

// Where the Windows folder lies on this machine. Taken from the environment:
//   1. WINDIR when set (a Windows path such as "C:\windows" resolves through the Wine
//      prefix like any other Windows path);
//   2. otherwise the folder drive_c/windows of the Wine prefix (WINEPREFIX, else
//      ~/.wine) when that folder exists;
//   3. otherwise a per-user folder: $XDG_CONFIG_HOME/halvor, else ~/.config/halvor.
struct Environment {
  std::optional<std::string> windir;
  std::optional<std::string> winePrefix;
  std::optional<std::string> home;
  std::optional<std::string> xdgConfigHome;
  static Environment current();
};
std::filesystem::path winePrefix(const Environment& env);
std::filesystem::path windowsFolder(const Environment& env = Environment::current());

// Maps a path read from the settings to this machine. A drive path ("D:\HALVOR\Clt\")
// goes through the prefix's dosdevices link of its drive, a UNC path (\\host\share\...)
// through dosdevices/unc; each component is matched without regard to letter case when
// no exact match exists, as Windows would. A Unix path is returned unchanged.
std::filesystem::path resolveWindowsPath(std::string_view path,
                                         const std::filesystem::path& prefix);

// The drive letter (lower case) when `path` leads through a Wine prefix's dosdevices
// folder to a drive that has no link there (an unmapped drive); 0 otherwise.
char unmappedDrive(const std::filesystem::path& path);

// Creates a folder and its missing parents, but never a drive of a Wine prefix: a path
// through an unmapped drive is refused with std::runtime_error naming the drive.
void createFolders(const std::filesystem::path& folder);

// An INI file (see ini_file.h: GBK, or UTF-16/UTF-8 with a byte-order mark), keeping
// every other section, key, comment and line as it is. Names and values cross this
// interface in UTF-8. A write goes through a temporary file beside the real one and a
// rename, so a failure never leaves half a file behind; a link to the file stays a link
// (the file it leads to is rewritten), and the file keeps its permissions and owner.
class SettingsFile {
 public:
  struct Value {
    std::string section, key, value;
  };

  explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}
  // "HalvorPath.Ini" in the Windows folder of the environment.
  static SettingsFile inWindowsFolder(const Environment& env = Environment::current());

  const std::filesystem::path& path() const { return path_; }
  // Missing file, section or key: `fallback`. Throws IniError for a file marked as
  // UTF-16 or UTF-8 that is not.
  std::string read(std::string_view section, std::string_view key,
                   std::string_view fallback = {}) const;
  // Creates the file (and its folder) when missing. Throws (and writes nothing) when a
  // value cannot be stored so that it reads back the same.
  void write(std::string_view section, std::string_view key, std::string_view value) const;
  // Several values in one rewrite of the file: all of them or none.
  void write(const std::vector<Value>& values) const;

 private:
  std::filesystem::path path_;
};

// The saved connection of one server, in plain text (UTF-8).
struct Credentials {
  std::string user;
  std::string password;
};

// Saves the connection as the upgrade does: "Serv" of "Halvor" = trimmed server, and in
// the server's section "Usna"/"Pswd" = the scrambled trimmed user name and password.
void saveConnection(const SettingsFile& settings, std::string_view server, std::string_view user,
                    std::string_view password);
// The last server used ("Serv" of "Halvor", default ".\SQLEXPRESS").
std::string savedServer(const SettingsFile& settings);
// The unscrambled user name and password saved for the trimmed `server`; empty fields
// when nothing is stored or the server is empty. Throws ConversionError on a damaged value.
Credentials savedCredentials(const SettingsFile& settings, std::string_view server);

}  // namespace halvor::update

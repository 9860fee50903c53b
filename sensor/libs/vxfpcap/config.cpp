/*
 * Turns INI text into a LibraryConfig. All entries are first gathered into a
 * section-to-key-to-value map with lower-cased names, and every section name is checked. [vxfpCap]
 * then sets the library values, [Sensor] sets defaults copied into every sensor, and [SensorN]
 * overrides them for sensor N. loadConfig finds the file through VXFPCAP_INI or the library
 * folder, and relative image folders are resolved against the file's own folder. On any error
 * `error` is set and `config` keeps its previous value.
 */
#include "sensor/libs/vxfpcap/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "sensor/libs/ini/ini_text.h"

namespace tamsek::vxfp {

namespace {

// Section and key names are compared in lower case, while values keep their case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

using Sections = std::map<std::string, std::map<std::string, std::string>>;


// The whole string must be a number within [minimum, maximum], bounds included. "0x10" gives 16,
// while "", "12a" and out-of-range values fail. With base 0, a leading 0 makes strtol read octal,
// so "010" gives 8.
bool toInt(const std::string& text, long minimum, long maximum, int& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 0);  // decimal, or hexadecimal with 0x
  if (end == begin || *end != '\0' || errno != 0 || v < minimum || v > maximum) return false;
  out = static_cast<int>(v);
  return true;
}

// Keys arrive in the map's alphabetical order, and the first bad or unknown key stops the loop.
// `section` is used only in error text, for example "[Sensor1] width=0: expected a number from 1
// to …".
bool applySensorKeys(const std::map<std::string, std::string>& keys, const std::string& section,
                     const std::filesystem::path& baseFolder, SensorConfig& s, std::string& error) {
  for (const auto& [key, value] : keys) {
    int v = 0;
    auto number = [&](long lo, long hi) {
      if (toInt(value, lo, hi, v)) return true;
      error = "[" + section + "] " + key + "=" + value + ": expected a number from " + std::to_string(lo) + " to " +
              std::to_string(hi);
      return false;
    };
    if (key == "width") {
      if (!number(1, kMaxSensorSide)) return false;
      s.width = v;
    } else if (key == "height") {
      if (!number(1, kMaxSensorSide)) return false;
      s.height = v;
    } else if (key == "vendorid") {
      if (!number(0, 0xFFFF)) return false;
      s.vendorId = static_cast<std::uint16_t>(v);
    } else if (key == "productid") {
      if (!number(0, 0xFFFF)) return false;
      s.productId = static_cast<std::uint16_t>(v);
    } else if (key == "auxdevices") {
      if (!number(0, 1)) return false;
      s.auxDevices = v;
    } else if (key == "liveness") {
      if (!number(INT32_MIN, INT32_MAX)) return false;
      s.liveness = v;
    } else if (key == "loop") {
      if (!number(0, 1)) return false;
      s.loop = v != 0;
    } else if (key == "touchms") {
      if (!number(0, 10000)) return false;
      s.touchMs = v;
    } else if (key == "holdms") {
      if (!number(0, 10000)) return false;
      s.holdMs = v;
    } else if (key == "gapms") {
      if (!number(0, 60000)) return false;
      s.gapMs = v;
    } else if (key == "vendor" || key == "product" || key == "serial") {
      // A value of exactly 63 characters is still accepted.
      if (value.size() > 63) {
        error = "[" + section + "] " + key + ": longer than 63 characters";
        return false;
      }
      (key == "vendor" ? s.vendor : key == "product" ? s.product : s.serial) = value;
    } else if (key == "imagefolder") {
      std::filesystem::path folder(value);
      // An empty value leaves the folder empty, which also skips the existence check in
      // parseConfig. A relative value is joined to baseFolder.
      s.imageFolder = value.empty() ? folder : folder.is_absolute() ? folder : baseFolder / folder;
    } else {
      error = "[" + section + "] unknown key " + key;
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseConfig(const std::string& text, const std::filesystem::path& baseFolder, LibraryConfig& config,
                 std::string& error) {
  Sections sections;
  int line = ini::parseIniText(text, [&](std::string_view section, std::string_view name, std::string_view value) {
    sections[lower(std::string(section))][lower(std::string(name))] = value;
  });
  if (line != 0) {
    error = line > 0 ? "configuration syntax error on line " + std::to_string(line) : "configuration not readable";
    return false;
  }
  LibraryConfig result;
  // Every section is checked, including ones later ignored, such as [Sensor5] when count is 2.
  // Entries before the first header belong to the section "", which is rejected as "unknown
  // section []".
  for (const auto& [section, keys] : sections) {
    bool known = section == "vxfpcap" || section == "sensor";
    // Only a name starting with "sensor" and followed by a number from 0 to kMaxSensors-1 is
    // accepted; "sensorx" or "sensor" plus a too-large number is rejected.
    if (!known && section.rfind("sensor", 0) == 0) {
      int index = 0;
      known = toInt(section.substr(6), 0, kMaxSensors - 1, index);
    }
    if (!known) {
      error = "unknown section [" + section + "]";
      return false;
    }
  }
  if (auto it = sections.find("vxfpcap"); it != sections.end()) {
    for (const auto& [key, value] : it->second) {
      // An unknown key sets its own message and yields false. The generic "bad value" text below
      // is used only when no message was set.
      bool ok = key == "count"        ? toInt(value, 0, kMaxSensors, result.count)
                : key == "initresult" ? toInt(value, INT32_MIN, INT32_MAX, result.initResult)
                : key == "pollms"     ? toInt(value, 1, 2000, result.pollMs)
                                      : (error = "[vxfpCap] unknown key " + key, false);
      if (!ok) {
        if (error.empty()) error = "[vxfpCap] " + key + "=" + value + ": bad value";
        return false;
      }
    }
  }
  // [Sensor] fills one default SensorConfig, which each sensor starts from before its own section
  // is applied.
  SensorConfig defaults;
  if (auto it = sections.find("sensor"); it != sections.end() &&
                                         !applySensorKeys(it->second, "Sensor", baseFolder, defaults, error)) {
    return false;
  }
  // Sensors are built only for indices below count, in order, so sensors[i] matches section
  // [SensorN] with N = i.
  for (int i = 0; i < result.count; ++i) {
    SensorConfig s = defaults;
    std::string name = "sensor" + std::to_string(i);
    if (auto it = sections.find(name); it != sections.end() &&
                                       !applySensorKeys(it->second, "Sensor" + std::to_string(i), baseFolder, s, error)) {
      return false;
    }
    // The default serial is "VS" plus five digits: for i = 7, 100007 becomes "100007", dropping
    // its first character gives "00007", and the serial is "VS00007".
    if (s.serial.empty()) s.serial = "VS" + std::to_string(100000 + i).substr(1);
    std::error_code ec;
    // A configured image folder must already exist as a directory when the configuration is
    // loaded.
    if (!s.imageFolder.empty() && !std::filesystem::is_directory(s.imageFolder, ec)) {
      error = "image folder " + s.imageFolder.string() + " of sensor " + std::to_string(i) + " not found";
      return false;
    }
    result.sensors.push_back(std::move(s));
  }
  config = std::move(result);
  return true;
}

// A file named by VXFPCAP_INI must exist. A missing vxfpCap.ini beside the library is not an error
// and gives an all-default configuration.
bool loadConfig(const std::filesystem::path& libraryFolder, LibraryConfig& config, std::string& error) {
  std::filesystem::path path;
  bool named = false;
  if (const char* env = std::getenv("VXFPCAP_INI"); env != nullptr && env[0] != '\0') {
    path = env;
    named = true;
  } else {
    path = libraryFolder / "vxfpCap.ini";
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (named) {
      error = "configuration file " + path.string() + " not found";
      return false;
    }
    return parseConfig("", libraryFolder, config, error);  // defaults
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    error = "configuration file " + path.string() + " not readable";
    return false;
  }
  // The size is checked after the whole file has been read; anything over 1 MiB (1048576 bytes) is
  // rejected.
  if (text.str().size() > 1 << 20) {
    error = "configuration file " + path.string() + " too large";
    return false;
  }
  // Relative image folders are taken from the configuration file's folder, and any parse error is
  // prefixed with the file's path.
  if (!parseConfig(text.str(), path.parent_path(), config, error)) {
    error = path.string() + ": " + error;
    return false;
  }
  return true;
}

}  // namespace tamsek::vxfp

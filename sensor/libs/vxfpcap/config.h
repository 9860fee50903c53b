// Configuration of the virtual sensor library: vxfpCap.ini read into plain
// values. Sections [vxfpCap] (library), [Sensor] (every sensor) and [Sensor0],
// [Sensor1], ... (one sensor); names of sections and keys ignore case; every
// number is checked against its range, and an unknown section or key is an
// error, so that a mistyped file is reported instead of silently ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsek::vxfp {

inline constexpr int kMaxSensors = 16;
inline constexpr int kMaxSensorSide = 2048;

struct SensorConfig {
  int width = 328;
  int height = 356;
  std::uint16_t vendorId = 0x1C7A;
  std::uint16_t productId = 0x0603;
  std::string vendor = "Corvane Inc.";
  std::string product = "Tamsek Virtual Fingerprint Sensor";
  std::string serial;  // "VS" followed by the index when not configured
  int auxDevices = 1;
  int liveness = 31;  // answer to parameter 2004
  std::filesystem::path imageFolder;  // empty: fingers only through the control functions
  bool loop = true;                   // start the folder again after its last image
  int touchMs = 20;   // from touching to image available
  int holdMs = 40;    // from image available to leaving
  int gapMs = 60;     // folder play: from leaving to the next finger
};

struct LibraryConfig {
  int count = 1;
  int initResult = 0;  // what sensorInitEx answers (negative: initialisation fails)
  int pollMs = 50;     // how often a waiting sensorGetStatus asks whether capture goes on
  std::vector<SensorConfig> sensors;
};

// Reads the configuration: the file named by the environment variable
// VXFPCAP_INI, else "vxfpCap.ini" in `libraryFolder`, else the defaults.
// False (with `error` set) for a file that cannot be read or holds bad values.
bool loadConfig(const std::filesystem::path& libraryFolder, LibraryConfig& config, std::string& error);
// Parses INI text; relative image folders are taken from `baseFolder`.
bool parseConfig(const std::string& text, const std::filesystem::path& baseFolder, LibraryConfig& config,
                 std::string& error);

}  // namespace tamsek::vxfp

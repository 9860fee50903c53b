// The virtual sensor behind vxfpCap: configuration, one Device per configured
// sensor, and the library-wide state the exported functions work on.
//
// A device behaves like a swipe-free area sensor: a finger is placed (status 2,
// touching), its image becomes available (status 1) and is written into the
// host's buffer for the next sensorGetStatus, and the finger is lifted
// (status 3). Fingers come from an image folder played in order, or from the
// control functions (vxfpcap_control.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor/capture_api.h"
#include "sensor/libs/vxfpcap/image_file.h"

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

class Device {
 public:
  Device(int index, SensorConfig config, int pollMs);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool open();   // false when it is open already
  void close();  // releases waiting calls, stops callbacks, joins the device thread
  bool isOpen();

  std::int32_t link(const sensor::CallbackBlock* block, void* user);
  std::int32_t getStatus();
  std::int32_t capture(std::uint8_t* buffer, std::int32_t size);
  std::int32_t getParameter(std::int32_t code);
  std::int32_t setParameter(std::int32_t code, std::int32_t value);
  std::int32_t getParameterEx(std::int32_t code, char* buffer, std::int32_t length);
  std::int32_t setParameterEx(std::int32_t code, const char* buffer, std::int32_t length);

  // Control: a finger with `image` is placed (lifting one that is down), or lifted.
  std::int32_t placeFinger(GreyImage image);
  std::int32_t liftFinger();
  std::int32_t setParameterCount(std::int32_t code);

 private:
  struct Event {
    bool place;
    GreyImage image;
  };
  void run();
  // Calls the status callback outside the lock; returns its answer (1 when the
  // device is closing or has no callback). Lock must be held on entry and is
  // held again on return.
  std::int32_t report(std::unique_lock<std::mutex>& lock, std::int32_t status);
  // Writes the pending frame into the host's buffer and wakes the waiter.
  bool deliverLocked();
  bool sleepFor(std::unique_lock<std::mutex>& lock, int ms);  // false when closing
  bool nextFolderImage(GreyImage& image);
  std::chrono::milliseconds probeInterval() const;

  const int index_;
  SensorConfig config_;
  const int pollMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool closing_ = false;
  bool linked_ = false;
  sensor::CallbackBlock block_{};
  void* user_ = nullptr;
  std::thread worker_;
  int callbacksRunning_ = 0;
  int waiters_ = 0;
  std::deque<Event> events_;
  bool fingerDown_ = false;
  std::vector<std::uint8_t> frame_;  // the current image, sensor size
  bool haveFrame_ = false;
  bool framePending_ = false;        // available and not yet handed to a sensorGetStatus
  int unclaimed_ = 0;                // written into the host's buffer, not yet returned by a waiter
  std::uint64_t stopCount_ = 0;      // status answers of 0 seen
  std::map<std::int32_t, std::int32_t> parameters_;
  std::map<std::int32_t, std::int32_t> setCounts_;
  std::vector<std::filesystem::path> folderImages_;
  std::size_t folderNext_ = 0;
  bool folderDone_ = false;
  std::chrono::steady_clock::time_point nextFolderFinger_;
};

// Library-wide state: initialisation count, configuration, devices, handles.
class Library {
 public:
  static Library& instance();
  std::int32_t init(const std::filesystem::path& libraryFolder);
  std::int32_t free();
  std::int32_t count();
  std::int32_t open(std::int32_t index);
  std::int32_t close(std::int32_t handle);
  std::shared_ptr<Device> device(std::int32_t handle);
  std::shared_ptr<Device> deviceAt(std::int32_t index);
  std::string lastError();
  ~Library();

 private:
  void closeAllLocked(std::unique_lock<std::mutex>& lock);
  std::mutex mutex_;
  int initCount_ = 0;
  LibraryConfig config_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::map<std::int32_t, std::shared_ptr<Device>> handles_;
  std::int32_t nextHandle_ = 1;
  std::string lastError_;
};

}  // namespace tamsek::vxfp

// One virtual sensor. A device behaves like a swipe-free area sensor: a
// finger is placed (status 2, touching), its image becomes available (status
// 1) and is written into the host's buffer for the next sensorGetStatus, and
// the finger is lifted (status 3). Fingers come from an image folder played in
// order, or from the control functions (vxfpcap_control.h).
//
// Threads: every member may be called from any thread; a device thread plays
// the folder and calls the host's status callback outside the device's lock.
// close() releases waiting calls and joins that thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sensor/capture_api.h"
#include "sensor/libs/vxfpcap/config.h"
#include "sensor/libs/vxfpcap/image_file.h"

namespace tamsek::vxfp {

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

}  // namespace tamsek::vxfp

// The library-wide state of vxfpCap behind its exported functions
// (vxfpcap.cpp): the initialisation count, the configuration (config.h), one
// Device per configured sensor (device.h) and the open handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sensor/libs/vxfpcap/config.h"
#include "sensor/libs/vxfpcap/device.h"

namespace tamsek::vxfp {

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

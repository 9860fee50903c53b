/*
 * Keeps the library-wide state behind one mutex. The first init loads the configuration and builds
 * one shared Device per configured sensor. Later init calls only raise a count, and free lowers
 * it, closing every device when it reaches zero. open hands out integer handles that map onto
 * those shared devices: device looks a handle up, and deviceAt looks a device up by index without
 * needing a handle. Device::close is only called after the mutex has been released.
 */
#include "sensor/libs/vxfpcap/virtual_sensor.h"

namespace tamsek::vxfp {

Library& Library::instance() {
  // A function-local static is built on the first call, and C++ makes that construction
  // thread-safe; its destructor runs at program exit and closes whatever devices are still held.
  static Library library;
  return library;
}

Library::~Library() {
  std::unique_lock lock(mutex_);
  closeAllLocked(lock);
}

// Takes the devices and drops all handles while locked, then closes the devices unlocked, and
// relocks so the caller's unique_lock is held again on return. A shared_ptr obtained earlier
// through device or deviceAt keeps its Device alive past this.
void Library::closeAllLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Device>> devices;
  devices.swap(devices_);
  handles_.clear();
  lock.unlock();
  for (auto& d : devices) d->close();
  lock.lock();
}

std::int32_t Library::init(const std::filesystem::path& libraryFolder) {
  std::lock_guard lock(mutex_);
  // A repeated init neither rereads the configuration nor looks at libraryFolder; it answers the
  // stored initResult.
  if (initCount_ > 0) {
    ++initCount_;
    return config_.initResult;
  }
  LibraryConfig config;
  std::string error;
  // On failure initCount_ stays zero and the previous config_ and devices_ are left as they were.
  if (!loadConfig(libraryFolder, config, error)) {
    lastError_ = error;
    return -2;
  }
  if (config.initResult < 0) {
    lastError_ = "initialisation refused by configuration";
    return config.initResult;
  }
  config_ = std::move(config);
  devices_.clear();
  // Relies on config_.sensors holding at least count entries.
  for (int i = 0; i < config_.count; ++i) {
    devices_.push_back(std::make_shared<Device>(i, config_.sensors[static_cast<std::size_t>(i)], config_.pollMs));
  }
  initCount_ = 1;
  lastError_.clear();
  return config_.initResult;
}

std::int32_t Library::free() {
  std::unique_lock lock(mutex_);
  // free without a matching init answers -1 and changes nothing.
  if (initCount_ == 0) return -1;
  if (--initCount_ == 0) closeAllLocked(lock);
  return 0;
}

std::int32_t Library::count() {
  std::lock_guard lock(mutex_);
  return initCount_ > 0 ? static_cast<std::int32_t>(devices_.size()) : 0;
}

std::int32_t Library::open(std::int32_t index) {
  std::lock_guard lock(mutex_);
  // Handles start at 1, so 0 means failure: not initialised, bad index, or the device refused to
  // open.
  if (initCount_ == 0 || index < 0 || index >= static_cast<std::int32_t>(devices_.size())) return 0;
  auto& device = devices_[static_cast<std::size_t>(index)];
  if (!device->open()) return 0;
  std::int32_t handle = nextHandle_;
  // Wraps before INT32_MAX, so handles stay positive: after 2147483646 is handed out, the next one
  // is 1.
  nextHandle_ = nextHandle_ >= INT32_MAX - 1 ? 1 : nextHandle_ + 1;
  handles_[handle] = device;
  return handle;
}

std::int32_t Library::close(std::int32_t handle) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return -1;
    device = it->second;
    handles_.erase(it);
  }
  device->close();
  return 0;
}

std::shared_ptr<Device> Library::device(std::int32_t handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

std::shared_ptr<Device> Library::deviceAt(std::int32_t index) {
  std::lock_guard lock(mutex_);
  // Does not check initCount_, but free empties devices_, so after the last free every index gives
  // nullptr.
  if (index < 0 || index >= static_cast<std::int32_t>(devices_.size())) return nullptr;
  return devices_[static_cast<std::size_t>(index)];
}

std::string Library::lastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

}  // namespace tamsek::vxfp

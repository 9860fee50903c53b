#include "sensor/libs/vxfpcap/virtual_sensor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sensor/libs/ini/ini_text.h"

namespace tamsek::vxfp {

using sensor::CallbackBlock;

// ---------------------------------------------------------------------------
// Configuration

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

using Sections = std::map<std::string, std::map<std::string, std::string>>;


bool toInt(const std::string& text, long minimum, long maximum, int& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 0);  // decimal, or hexadecimal with 0x
  if (end == begin || *end != '\0' || errno != 0 || v < minimum || v > maximum) return false;
  out = static_cast<int>(v);
  return true;
}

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
      if (value.size() > 63) {
        error = "[" + section + "] " + key + ": longer than 63 characters";
        return false;
      }
      (key == "vendor" ? s.vendor : key == "product" ? s.product : s.serial) = value;
    } else if (key == "imagefolder") {
      std::filesystem::path folder(value);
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
  for (const auto& [section, keys] : sections) {
    bool known = section == "vxfpcap" || section == "sensor";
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
  SensorConfig defaults;
  if (auto it = sections.find("sensor"); it != sections.end() &&
                                         !applySensorKeys(it->second, "Sensor", baseFolder, defaults, error)) {
    return false;
  }
  for (int i = 0; i < result.count; ++i) {
    SensorConfig s = defaults;
    std::string name = "sensor" + std::to_string(i);
    if (auto it = sections.find(name); it != sections.end() &&
                                       !applySensorKeys(it->second, "Sensor" + std::to_string(i), baseFolder, s, error)) {
      return false;
    }
    if (s.serial.empty()) s.serial = "VS" + std::to_string(100000 + i).substr(1);
    std::error_code ec;
    if (!s.imageFolder.empty() && !std::filesystem::is_directory(s.imageFolder, ec)) {
      error = "image folder " + s.imageFolder.string() + " of sensor " + std::to_string(i) + " not found";
      return false;
    }
    result.sensors.push_back(std::move(s));
  }
  config = std::move(result);
  return true;
}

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
  if (text.str().size() > 1 << 20) {
    error = "configuration file " + path.string() + " too large";
    return false;
  }
  if (!parseConfig(text.str(), path.parent_path(), config, error)) {
    error = path.string() + ": " + error;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Device

namespace {
thread_local const Device* insideCallbackOf = nullptr;

// Places a sensor-size frame into a buffer of another size, centred.
void fitFrame(const std::vector<std::uint8_t>& frame, int w, int h, std::uint8_t* out, int outW, int outH) {
  GreyImage view;
  view.width = w;
  view.height = h;
  view.pixels = frame;
  placeCentred(view, outW, outH, out);
}
}  // namespace

Device::Device(int index, SensorConfig config, int pollMs)
    : index_(index), config_(std::move(config)), pollMs_(pollMs) {}

Device::~Device() { close(); }

bool Device::open() {
  std::lock_guard lock(mutex_);
  if (open_) return false;
  open_ = true;
  closing_ = false;
  linked_ = false;
  block_ = {};
  user_ = nullptr;
  events_.clear();
  fingerDown_ = false;
  frame_.assign(static_cast<std::size_t>(config_.width) * config_.height, 255);
  haveFrame_ = false;
  framePending_ = false;
  unclaimed_ = 0;
  stopCount_ = 0;
  parameters_ = {{sensor::kParamFakeDetection, 1}, {sensor::kParamBuzzer, 0}, {sensor::kParamLight, 0},
                 {sensor::kParamSecondLight, 0}};
  setCounts_.clear();
  folderImages_.clear();
  folderNext_ = 0;
  folderDone_ = false;
  if (!config_.imageFolder.empty()) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(config_.imageFolder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && isImageFileName(it->path())) folderImages_.push_back(it->path());
    }
    std::sort(folderImages_.begin(), folderImages_.end());
  }
  nextFolderFinger_ = std::chrono::steady_clock::now();
  return true;
}

bool Device::isOpen() {
  std::lock_guard lock(mutex_);
  return open_ && !closing_;
}

void Device::close() {
  std::unique_lock lock(mutex_);
  if (!open_ || closing_) return;
  closing_ = true;
  changed_.notify_all();
  // Once close returns the host may free what it linked: wait until no call
  // is inside a callback and no sensorGetStatus is left waiting.
  int own = insideCallbackOf == this ? 1 : 0;
  changed_.wait(lock, [&] { return callbacksRunning_ <= own && waiters_ == 0; });
  std::thread worker = std::move(worker_);
  lock.unlock();
  if (worker.joinable()) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // closed from one of our own callbacks: the thread ends by itself
    } else {
      worker.join();
    }
  }
  lock.lock();
  open_ = false;
  linked_ = false;
}

std::int32_t Device::link(const CallbackBlock* block, void* user) {
  std::unique_lock lock(mutex_);
  if (!open_ || closing_ || block == nullptr) return -1;
  block_ = *block;
  user_ = user;
  linked_ = true;
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  changed_.notify_all();
  sensor::ThirdCallback third = block_.third;
  if (third != nullptr) {
    ++callbacksRunning_;
    lock.unlock();
    third();
    lock.lock();
    --callbacksRunning_;
    changed_.notify_all();
  }
  return 0;
}

std::chrono::milliseconds Device::probeInterval() const {
  int ms = pollMs_;
  if (block_.probeMs > 0) ms = std::min(ms, block_.probeMs);
  return std::chrono::milliseconds(std::max(ms, 1));
}

std::int32_t Device::report(std::unique_lock<std::mutex>& lock, std::int32_t status) {
  if (closing_ || !linked_ || block_.status == nullptr) return 1;
  sensor::StatusCallback callback = block_.status;
  void* user = user_;
  ++callbacksRunning_;
  lock.unlock();
  const Device* outer = insideCallbackOf;
  insideCallbackOf = this;
  std::int32_t value = status;
  std::int32_t answer = callback(&value, user);
  insideCallbackOf = outer;
  lock.lock();
  --callbacksRunning_;
  changed_.notify_all();
  if (answer == 0) {
    // The host has stopped capturing: the image in hand is dropped and
    // waiting sensorGetStatus calls return.
    ++stopCount_;
    framePending_ = false;
    changed_.notify_all();
  }
  return answer;
}

bool Device::deliverLocked() {
  if (!framePending_ || waiters_ == 0 || !linked_ || block_.buffer == nullptr) return false;
  // The buffer callback only names the host's buffer; the block gives its size.
  std::uint8_t* buffer = block_.buffer(0, user_);
  int w = block_.width, h = block_.height;
  if (buffer == nullptr || w <= 0 || h <= 0 || w > kMaxSensorSide || h > kMaxSensorSide) return false;
  fitFrame(frame_, config_.width, config_.height, buffer, w, h);
  framePending_ = false;
  ++unclaimed_;
  changed_.notify_all();
  return true;
}

bool Device::sleepFor(std::unique_lock<std::mutex>& lock, int ms) {
  if (ms > 0) changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closing_; });
  return !closing_;
}

std::int32_t Device::getStatus() {
  std::unique_lock lock(mutex_);
  if (!open_ || closing_ || !linked_) return -1;
  ++waiters_;
  changed_.notify_all();  // folder play waits for someone to want an image
  const std::uint64_t stops = stopCount_;
  std::int32_t result = -1;
  for (;;) {
    if (closing_) break;
    if (unclaimed_ > 0 || deliverLocked()) {
      --unclaimed_;
      result = 1;
      break;
    }
    if (stopCount_ != stops) {
      result = 0;
      break;
    }
    if (changed_.wait_for(lock, probeInterval()) == std::cv_status::timeout && !closing_ && unclaimed_ == 0 &&
        !framePending_) {
      report(lock, sensor::kStatusIdle);  // an answer of 0 ends the wait on the next round
    }
  }
  if (--waiters_ == 0) unclaimed_ = 0;
  changed_.notify_all();
  return result;
}

std::int32_t Device::capture(std::uint8_t* buffer, std::int32_t size) {
  std::unique_lock lock(mutex_);
  if (!open_ || closing_ || buffer == nullptr || size <= 0) return -1;
  if (!haveFrame_) return -2;
  bool hostBuffer = linked_ && block_.buffer != nullptr && buffer == block_.buffer(0, user_);
  if (hostBuffer) {
    // The host's own buffer is written only for a waiting sensorGetStatus, so
    // an image still being read is never overwritten; otherwise the image is
    // already there or will be written for the next call.
    deliverLocked();
    return 0;
  }
  std::size_t n = std::min(frame_.size(), static_cast<std::size_t>(size));
  std::memcpy(buffer, frame_.data(), n);
  return 0;
}

std::int32_t Device::getParameter(std::int32_t code) {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_) return -1;
  switch (code) {
    case sensor::kParamImageWidth: return config_.width;
    case sensor::kParamImageHeight: return config_.height;
    case sensor::kParamUsbIds:
      return static_cast<std::int32_t>((static_cast<std::uint32_t>(config_.productId) << 16) | config_.vendorId);
    case sensor::kParamAuxDevices: return config_.auxDevices;
    case sensor::kParamLiveness: return config_.liveness;
    default: {
      auto it = parameters_.find(code);
      return it == parameters_.end() ? -1 : it->second;
    }
  }
}

std::int32_t Device::setParameter(std::int32_t code, std::int32_t value) {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_) return -1;
  ++setCounts_[code];
  parameters_[code] = value;
  return 0;
}

std::int32_t Device::setParameterCount(std::int32_t code) {
  std::lock_guard lock(mutex_);
  auto it = setCounts_.find(code);
  return it == setCounts_.end() ? 0 : it->second;
}

std::int32_t Device::getParameterEx(std::int32_t code, char* buffer, std::int32_t length) {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_ || buffer == nullptr || length <= 0) return -1;
  const std::string* text = code == sensor::kParamVendor    ? &config_.vendor
                            : code == sensor::kParamProduct ? &config_.product
                            : code == sensor::kParamSerial  ? &config_.serial
                                                            : nullptr;
  if (text == nullptr) return -1;
  if (text->size() + 1 > static_cast<std::size_t>(length)) return -2;
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return 0;
}

std::int32_t Device::setParameterEx(std::int32_t code, const char* buffer, std::int32_t length) {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_ || buffer == nullptr || length < 0) return -1;
  std::string* text = code == sensor::kParamVendor    ? &config_.vendor
                      : code == sensor::kParamProduct ? &config_.product
                      : code == sensor::kParamSerial  ? &config_.serial
                                                      : nullptr;
  if (text == nullptr) return -1;
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(length) && n < 63 && buffer[n] != '\0') ++n;
  text->assign(buffer, n);
  return 0;
}

std::int32_t Device::placeFinger(GreyImage image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    return -2;
  }
  std::lock_guard lock(mutex_);
  if (!open_ || closing_) return -3;
  events_.push_back({true, std::move(image)});
  changed_.notify_all();
  return 0;
}

std::int32_t Device::liftFinger() {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_) return -3;
  events_.push_back({false, {}});
  changed_.notify_all();
  return 0;
}

bool Device::nextFolderImage(GreyImage& image) {
  for (std::size_t tries = 0; tries < folderImages_.size(); ++tries) {
    if (folderNext_ >= folderImages_.size()) {
      if (!config_.loop) return false;
      folderNext_ = 0;
    }
    std::string error;
    if (readGreyImage(folderImages_[folderNext_++], image, error)) return true;
    // An unreadable file is skipped; the next one is played.
  }
  return false;
}

void Device::run() {
  std::unique_lock lock(mutex_);
  auto place = [&](GreyImage& image) {
    if (fingerDown_) {
      fingerDown_ = false;
      report(lock, sensor::kStatusLeaving);
    }
    fingerDown_ = true;
    report(lock, sensor::kStatusTouching);
    if (!sleepFor(lock, config_.touchMs)) return;
    fitFrame(image.pixels, image.width, image.height, frame_.data(), config_.width, config_.height);
    haveFrame_ = true;
    framePending_ = false;
    if (report(lock, sensor::kStatusImage) != 0 && !closing_) {
      framePending_ = true;
      deliverLocked();
    }
  };
  auto lift = [&] {
    if (!fingerDown_) return;
    fingerDown_ = false;
    report(lock, sensor::kStatusLeaving);
  };
  while (!closing_) {
    if (!events_.empty()) {
      Event event = std::move(events_.front());
      events_.pop_front();
      if (event.place) {
        place(event.image);
      } else {
        lift();
      }
      continue;
    }
    bool folderPlay = !folderImages_.empty() && !folderDone_;
    auto now = std::chrono::steady_clock::now();
    if (folderPlay && waiters_ > 0 && !framePending_ && unclaimed_ == 0 && !fingerDown_ && now >= nextFolderFinger_) {
      GreyImage image;
      lock.unlock();
      bool got = nextFolderImage(image);
      lock.lock();
      if (!got) {
        folderDone_ = true;
        continue;
      }
      place(image);
      if (sleepFor(lock, config_.holdMs)) lift();
      nextFolderFinger_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.gapMs);
      continue;
    }
    if (folderPlay && waiters_ > 0 && now < nextFolderFinger_) {
      changed_.wait_until(lock, nextFolderFinger_);
    } else {
      changed_.wait(lock);
    }
  }
}

// ---------------------------------------------------------------------------
// Library

Library& Library::instance() {
  static Library library;
  return library;
}

Library::~Library() {
  std::unique_lock lock(mutex_);
  closeAllLocked(lock);
}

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
  if (initCount_ > 0) {
    ++initCount_;
    return config_.initResult;
  }
  LibraryConfig config;
  std::string error;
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
  for (int i = 0; i < config_.count; ++i) {
    devices_.push_back(std::make_shared<Device>(i, config_.sensors[static_cast<std::size_t>(i)], config_.pollMs));
  }
  initCount_ = 1;
  lastError_.clear();
  return config_.initResult;
}

std::int32_t Library::free() {
  std::unique_lock lock(mutex_);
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
  if (initCount_ == 0 || index < 0 || index >= static_cast<std::int32_t>(devices_.size())) return 0;
  auto& device = devices_[static_cast<std::size_t>(index)];
  if (!device->open()) return 0;
  std::int32_t handle = nextHandle_;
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
  if (index < 0 || index >= static_cast<std::int32_t>(devices_.size())) return nullptr;
  return devices_[static_cast<std::size_t>(index)];
}

std::string Library::lastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

}  // namespace tamsek::vxfp

/*
 * Runs each virtual sensor. open resets its state and lists the image folder. link stores the
 * host's callback block and starts one device thread in run(). That thread turns queued finger
 * events, or folder images when a sensorGetStatus waits, into touching, image and leaving reports.
 * Every member takes mutex_. The status callback is always called with the lock released and
 * counted in callbacksRunning_, and changed_ wakes every wait on any change. A frame reaches the
 * host's buffer only through deliverLocked. close sets closing_, waits for callbacks and waiters
 * to drain, then joins the thread.
 */
#include "sensor/libs/vxfpcap/device.h"

#include <algorithm>
#include <cstring>

namespace tamsek::vxfp {

using sensor::CallbackBlock;

namespace {
// Per thread, the device whose status callback this thread is inside. close reads it so that a
// close made from within that callback does not wait for itself.
thread_local const Device* insideCallbackOf = nullptr;

// Places a sensor-size frame into a buffer of another size, centred.
void fitFrame(const std::vector<std::uint8_t>& frame, int w, int h, std::uint8_t* out, int outW, int outH) {
  // The view copies the frame, so placeCentred can crop or pad it. For example, a 328x356 frame
  // into a 300x400 buffer loses 14 columns on each side and gains 22 white rows at the top and
  // bottom.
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
  // A second open fails rather than resetting a device in use. Everything below drops the events,
  // frame and counts of an earlier session.
  if (open_) return false;
  open_ = true;
  closing_ = false;
  linked_ = false;
  block_ = {};
  user_ = nullptr;
  events_.clear();
  fingerDown_ = false;
  // The frame starts all white. haveFrame_ stays false until a finger is placed, so capture
  // answers -2 before then.
  frame_.assign(static_cast<std::size_t>(config_.width) * config_.height, 255);
  haveFrame_ = false;
  framePending_ = false;
  unclaimed_ = 0;
  stopCount_ = 0;
  // Defaults answered by getParameter until the host sets these codes.
  parameters_ = {{sensor::kParamFakeDetection, 1}, {sensor::kParamBuzzer, 0}, {sensor::kParamLight, 0},
                 {sensor::kParamSecondLight, 0}};
  setCounts_.clear();
  folderImages_.clear();
  folderNext_ = 0;
  folderDone_ = false;
  if (!config_.imageFolder.empty()) {
    std::error_code ec;
    // A directory error ends the listing quietly, keeping what was found; files with other
    // extensions are skipped.
    for (std::filesystem::directory_iterator it(config_.imageFolder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && isImageFileName(it->path())) folderImages_.push_back(it->path());
    }
    // Sorting by path fixes the play order, since directory iteration order is unspecified.
    std::sort(folderImages_.begin(), folderImages_.end());
  }
  // The first folder finger may come at once.
  nextFolderFinger_ = std::chrono::steady_clock::now();
  return true;
}

bool Device::isOpen() {
  std::lock_guard lock(mutex_);
  return open_ && !closing_;
}

void Device::close() {
  std::unique_lock lock(mutex_);
  // A second close during a close returns without waiting.
  if (!open_ || closing_) return;
  closing_ = true;
  // Wakes getStatus waiters and the device thread so they see closing_.
  changed_.notify_all();
  // Once close returns the host may free what it linked: wait until no call
  // is inside a callback and no sensorGetStatus is left waiting.
  int own = insideCallbackOf == this ? 1 : 0;
  // own is 1 when this thread is itself inside this device's callback, so its own count does not
  // block the wait forever.
  changed_.wait(lock, [&] { return callbacksRunning_ <= own && waiters_ == 0; });
  // The join happens outside the lock, because run needs the lock to notice closing_ and return.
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
  // open_ turns false only after the thread is gone, so open cannot start a new session beside the
  // old thread.
  open_ = false;
  linked_ = false;
}

std::int32_t Device::link(const CallbackBlock* block, void* user) {
  std::unique_lock lock(mutex_);
  if (!open_ || closing_ || block == nullptr) return -1;
  // The block is copied, so the host's struct need not outlive the call. A later link replaces the
  // callbacks but keeps the one thread.
  block_ = *block;
  user_ = user;
  linked_ = true;
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  changed_.notify_all();
  sensor::ThirdCallback third = block_.third;
  if (third != nullptr) {
    ++callbacksRunning_;
    lock.unlock();
    // Called once per link, outside the lock and counted as running, so close waits for it.
    third();
    lock.lock();
    --callbacksRunning_;
    changed_.notify_all();
  }
  return 0;
}

std::chrono::milliseconds Device::probeInterval() const {
  int ms = pollMs_;
  // For example, pollMs 50 with probeMs 20 gives 20 ms; probeMs 0 leaves 50; the result is never
  // below 1 ms.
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
  // The callback gets a pointer to a local copy, so writes through it change nothing here.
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
  // A frame is written only while a getStatus waits. On a null buffer, or a block size that is
  // non-positive or above kMaxSensorSide, the frame stays pending for a later try.
  if (!framePending_ || waiters_ == 0 || !linked_ || block_.buffer == nullptr) return false;
  // The buffer callback only names the host's buffer; the block gives its size.
  std::uint8_t* buffer = block_.buffer(0, user_);
  int w = block_.width, h = block_.height;
  if (buffer == nullptr || w <= 0 || h <= 0 || w > kMaxSensorSide || h > kMaxSensorSide) return false;
  fitFrame(frame_, config_.width, config_.height, buffer, w, h);
  framePending_ = false;
  // Counting written frames lets exactly one waiter claim each with result 1.
  ++unclaimed_;
  changed_.notify_all();
  return true;
}

bool Device::sleepFor(std::unique_lock<std::mutex>& lock, int ms) {
  // Returns early when close begins; false makes callers abandon the rest of the finger's
  // sequence.
  if (ms > 0) changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closing_; });
  return !closing_;
}

std::int32_t Device::getStatus() {
  std::unique_lock lock(mutex_);
  // Returns 1 when a frame is written for this call, 0 when the host answers 0 to a status after
  // the call began, and -1 when not linked or when closing.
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
    // An idle status is sent only after a quiet probe interval with no frame waiting, not on wakes
    // by notification.
    if (changed_.wait_for(lock, probeInterval()) == std::cv_status::timeout && !closing_ && unclaimed_ == 0 &&
        !framePending_) {
      report(lock, sensor::kStatusIdle);  // an answer of 0 ends the wait on the next round
    }
  }
  // When the last waiter leaves, frames written for no one are forgotten, so the next call waits
  // for a fresh image.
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
  // Any other buffer gets the raw sensor-size frame cut to size. For example, size 100000 takes
  // only the first 100000 of 116768 bytes of a 328x356 frame.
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
      // The product id goes in the high 16 bits: 0x0603 and 0x1C7A give 0x06031C7A.
      return static_cast<std::int32_t>((static_cast<std::uint32_t>(config_.productId) << 16) | config_.vendorId);
    case sensor::kParamAuxDevices: return config_.auxDevices;
    case sensor::kParamLiveness: return config_.liveness;
    default: {
      auto it = parameters_.find(code);
      // Codes never set and without a default answer -1.
      return it == parameters_.end() ? -1 : it->second;
    }
  }
}

std::int32_t Device::setParameter(std::int32_t code, std::int32_t value) {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_) return -1;
  // Any code is stored, but the fixed codes above are still answered from the configuration. Each
  // call is counted for setParameterCount.
  ++setCounts_[code];
  parameters_[code] = value;
  return 0;
}

std::int32_t Device::setParameterCount(std::int32_t code) {
  std::lock_guard lock(mutex_);
  // Works even on a closed device; the counts reset only at open.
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
  // The text goes with its terminating NUL, so a 5-character text needs length 6.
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
  // Only queued: the device thread reports the statuses later, so this returns before any
  // callback.
  events_.push_back({true, std::move(image)});
  changed_.notify_all();
  return 0;
}

std::int32_t Device::liftFinger() {
  std::lock_guard lock(mutex_);
  if (!open_ || closing_) return -3;
  // A lift queued while no finger is down is consumed without a status.
  events_.push_back({false, {}});
  changed_.notify_all();
  return 0;
}

bool Device::nextFolderImage(GreyImage& image) {
  // Bounding the tries by the file count ends a folder of unreadable files instead of spinning.
  // Without loop, reaching the end returns false and run stops folder play.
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
    // A finger still down is first reported as leaving, so every touch follows a leave.
    if (fingerDown_) {
      fingerDown_ = false;
      report(lock, sensor::kStatusLeaving);
    }
    fingerDown_ = true;
    report(lock, sensor::kStatusTouching);
    // A close during the touch delay abandons the finger before any image.
    if (!sleepFor(lock, config_.touchMs)) return;
    fitFrame(image.pixels, image.width, image.height, frame_.data(), config_.width, config_.height);
    haveFrame_ = true;
    framePending_ = false;
    // Answer 0 means the host declines the image: it stays in frame_ for capture but is not
    // pending for getStatus.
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
    // Queued events always run before folder play.
    bool folderPlay = !folderImages_.empty() && !folderDone_;
    auto now = std::chrono::steady_clock::now();
    // A folder finger comes only when a getStatus waits, nothing is pending or unclaimed, no
    // finger is down and the gap has passed, so images play one per request.
    if (folderPlay && waiters_ > 0 && !framePending_ && unclaimed_ == 0 && !fingerDown_ && now >= nextFolderFinger_) {
      GreyImage image;
      lock.unlock();
      // The file is read without the lock, so other calls are not blocked meanwhile.
      bool got = nextFolderImage(image);
      lock.lock();
      if (!got) {
        folderDone_ = true;
        continue;
      }
      place(image);
      // The finger is held holdMs and then lifted, unless closing.
      if (sleepFor(lock, config_.holdMs)) lift();
      nextFolderFinger_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.gapMs);
      continue;
    }
    if (folderPlay && waiters_ > 0 && now < nextFolderFinger_) {
      // Otherwise the thread sleeps until the gap ends or any change: a new event, a waiter or
      // close.
      changed_.wait_until(lock, nextFolderFinger_);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace tamsek::vxfp

#include "sensor/uru_manager.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace tamsek::sensor {

using namespace std::chrono_literals;

ControlImageSize& controlImageSize() {
  static ControlImageSize size;
  return size;
}

// Everything a capture thread touches lives here, owned jointly by the manager
// and each running capture thread: a thread that is still inside the library
// when the manager goes away keeps the library loaded and the image buffer
// allocated until it has left.
struct TURUManager::Shared {
  // Declared first, destroyed last: the library is unloaded only after the
  // sensor was closed (destructor body) and the buffer released.
  std::unique_ptr<CaptureLibrary> library;
  UserBlock user;
  CallbackBlock callbacks{};
  std::vector<std::uint8_t> imageBuffer;
  std::int32_t deviceHandle = 0;
  bool initialised = false;  // sensorInitEx succeeded: sensorFreeEx is owed
  std::atomic<bool> closed{false};
  std::atomic<std::uint32_t> cycle{0};  // advanced by every StopCapture
  std::mutex handlerMutex;
  ImageHandler onImage;

  void closeSensor() {
    if (library && deviceHandle != 0 && !closed.exchange(true)) library->sensorClose(deviceHandle);
  }

  ImageHandler handler() {
    std::lock_guard lock(handlerMutex);
    return onImage;
  }

  ~Shared() {
    closeSensor();
    if (library && initialised) library->sensorFreeEx();
  }
};

TURUManager::TURUManager(std::filesystem::path libraryFolder)
    : libraryFolder_(std::move(libraryFolder)), shared_(std::make_shared<Shared>()) {}

std::filesystem::path TURUManager::defaultLibraryFolder() {
  return platform::moduleFolder(reinterpret_cast<const void*>(&TURUManager::defaultLibraryFolder));
}

// Destruction. Stop capture first (up to 3000 ms). A capture thread that is
// still waiting inside the library after that is released by closing the
// sensor, and is given the same time again to leave. The handler is then
// removed so that a thread returning later does not call into an engine that
// is going away, and the manager lets go of the shared state: the sensor is
// closed and sensorFreeEx called, the buffer released and the library unloaded
// by whoever lets go last, the manager now or the late thread when it ends.
TURUManager::~TURUManager() {
  StopCapture();
  if (thread_.valid() && !thread_.finished()) {
    shared_->closeSensor();
    thread_.wait(std::chrono::milliseconds(kCaptureStopWaitMs));
  }
  {
    std::lock_guard lock(shared_->handlerMutex);
    shared_->onImage = nullptr;
  }
  shared_.reset();
}

std::int32_t TURUManager::OpenSensor(std::int32_t index) {
  Shared& s = *shared_;
  if (SensorCount == 0) {
    SensorOpened = true;
    if (!s.library) s.library = CaptureLibrary::load(libraryFolder_);
    if (s.library) {
      if (!s.initialised && s.library->sensorInitEx() >= 0) {
        s.initialised = true;
        SensorCount = s.library->sensorGetCount();
      }
      if (DeviceHandle == 0 && index >= 0) DeviceHandle = s.library->sensorOpen(index);
      s.deviceHandle = DeviceHandle;
    }
  }
  Vendor = kDefaultVendor;
  ProductName = kDefaultProductName;
  ControlImageSize& control = controlImageSize();
  if (index < 0 || index > SensorCount - 1 || !s.library) {
    ImageWidth = kNoSensorWidth;
    ImageHeight = kNoSensorHeight;
    control.width = kNoSensorWidth;
    control.height = kNoSensorHeight;
    SensorOpened = false;
    return 2;
  }
  ImageWidth = s.library->sensorGetParameter(DeviceHandle, kParamImageWidth);
  ImageHeight = s.library->sensorGetParameter(DeviceHandle, kParamImageHeight);
  Dpi = kSensorDpi;
  RawWidth = ImageWidth;
  RawHeight = ImageHeight;
  control.width = ImageWidth;
  control.height = ImageHeight;
  // A size the library cannot have meant (a failed open answers -1) gets no
  // buffer; capture then never starts.
  bool usableSize = RawWidth > 0 && RawHeight > 0 && RawWidth <= kMaxSensorImageSide &&
                    RawHeight <= kMaxSensorImageSide;
  s.imageBuffer.assign(usableSize ? static_cast<std::size_t>(RawWidth) * RawHeight : 0, 0);
  s.user.ImageBuffer = s.imageBuffer.empty() ? nullptr : s.imageBuffer.data();

  const std::int32_t textCodes[] = {kParamSerial, kParamVendor, kParamProduct};
  std::string* texts[] = {&SerialNumber, &Vendor, &ProductName};
  for (int i = 0; i < 3; ++i) {
    char buffer[65] = {};  // one byte more than the library may fill keeps the text terminated
    if (s.library->sensorGetParameterEx(DeviceHandle, textCodes[i], buffer, 64) == 0) *texts[i] = buffer;
  }
  auto ids = static_cast<std::uint32_t>(s.library->sensorGetParameter(DeviceHandle, kParamUsbIds));
  VendorId = static_cast<std::uint16_t>(ids & 0xFFFF);
  ProductId = static_cast<std::uint16_t>(ids >> 16);
  SetFakeFunOn(fakeFunOn_);
  AuxDeviceSupport = s.library->sensorGetParameter(DeviceHandle, kParamAuxDevices);

  s.callbacks = {&TURUManager::StatusCallback, &TURUManager::BufferCallback, &TURUManager::ThirdCallback,
                 RawWidth, RawHeight, 0, 256, 2000, 0};
  s.library->sensorCallbackLink(DeviceHandle, &s.callbacks, &s.user);
  StartCapture();
  return 0;
}

void TURUManager::SetFakeFunOn(std::int32_t value) {
  fakeFunOn_ = value;
  if (shared_->library && DeviceHandle != 0 && ProductId == kFakeDetectionProduct) {
    shared_->library->sensorSetParameter(DeviceHandle, kParamFakeDetection, value);
  }
}

void TURUManager::StartCapture() {
  if (threadStarted_) return;
  // Without an open sensor and a buffer there is nothing to wait for.
  if (!shared_->library || shared_->deviceHandle == 0 || shared_->imageBuffer.empty() || shared_->closed) return;
  platform::ThreadHandle thread = TCaptureImage::Start(shared_, shared_->cycle.load(), thread_);
  if (!thread.valid()) return;
  thread_ = thread;
  threadStarted_ = true;
}

void TURUManager::StopCapture() {
  if (!threadStarted_) return;
  shared_->user.StopFlag = 1;
  ++shared_->cycle;  // an image the current thread still receives is dropped
  thread_.wait(std::chrono::milliseconds(kCaptureStopWaitMs));
  threadStarted_ = false;
}

void TURUManager::RestartCapture() {
  threadStarted_ = false;
  StartCapture();
}

std::int32_t TURUManager::FetchImage() {
  Shared& s = *shared_;
  if (!s.library || DeviceHandle <= 0 || s.imageBuffer.empty()) return -1;
  return s.library->sensorCapture(DeviceHandle, s.imageBuffer.data(), static_cast<std::int32_t>(s.imageBuffer.size()));
}

std::int32_t TURUManager::GetParameter(std::int32_t code) const {
  if (!shared_->library || DeviceHandle == 0) return -1;
  return shared_->library->sensorGetParameter(DeviceHandle, code);
}

std::int32_t TURUManager::SetParameter(std::int32_t code, std::int32_t value) const {
  if (!shared_->library || DeviceHandle == 0) return -1;
  return shared_->library->sensorSetParameter(DeviceHandle, code, value);
}

void TURUManager::SetNotifyWindow(platform::WindowHandle window) { shared_->user.NotifyWindow = window; }

platform::WindowHandle TURUManager::NotifyWindow() const { return shared_->user.NotifyWindow; }

void TURUManager::SetOnImage(ImageHandler handler) {
  std::lock_guard lock(shared_->handlerMutex);
  shared_->onImage = std::move(handler);
}

std::int32_t TURUManager::StopFlag() const { return shared_->user.StopFlag; }

std::uint8_t* TURUManager::ImageBuffer() const {
  return shared_->imageBuffer.empty() ? nullptr : shared_->imageBuffer.data();
}

std::size_t TURUManager::ImageBufferSize() const { return shared_->imageBuffer.size(); }

UserBlock* TURUManager::userBlock() const { return &shared_->user; }

std::int32_t TAMSEK_STDCALL TURUManager::StatusCallback(std::int32_t* status, void* user) {
  auto* block = static_cast<UserBlock*>(user);
  if (block == nullptr || block->StopFlag != 0) return 0;
  std::uint32_t message = 0;
  switch (status != nullptr ? *status : 0) {
    case kStatusImage: message = WM_VX_SENSORIMAGE; break;
    case kStatusTouching: message = WM_VX_TOUCH; break;
    case kStatusLeaving: message = WM_VX_LEAVE; break;
    default: return 1;
  }
  platform::postMessage(block->NotifyWindow, message, 0, 0);
  return 1;
}

std::uint8_t* TAMSEK_STDCALL TURUManager::BufferCallback(std::int32_t, void* user) {
  auto* block = static_cast<UserBlock*>(user);
  return block == nullptr ? nullptr : block->ImageBuffer.load();
}

std::int32_t TAMSEK_STDCALL TURUManager::ThirdCallback() { return 0; }

platform::ThreadHandle TCaptureImage::Start(std::shared_ptr<TURUManager::Shared> shared, std::uint32_t cycle,
                                            platform::ThreadHandle predecessor) {
  shared->user.StopFlag = 0;
  return platform::startThread(
      [shared = std::move(shared), cycle, predecessor = std::move(predecessor)]() mutable {
        predecessor.join();
        predecessor = {};
        Execute(shared, cycle);
      },
      platform::ThreadPriority::Highest);
}

void TCaptureImage::Execute(const std::shared_ptr<TURUManager::Shared>& shared, std::uint32_t cycle) {
  TURUManager::Shared& s = *shared;
  auto current = [&] { return s.user.StopFlag == 0 && s.cycle == cycle; };
  if (!current() || s.closed) return;
  // Returns once a new image is in the buffer, or once capture is stopping.
  s.library->sensorGetStatus(s.deviceHandle);
  if (!current()) return;
  ImageHandler handler = s.handler();
  if (!handler) return;
  try {
    handler(s.imageBuffer.data());
  } catch (...) {
    // A failing handler ends this cycle; capture goes on when it is started again.
  }
}

}  // namespace tamsek::sensor

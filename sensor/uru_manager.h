// The sensor manager: loads the capture library, opens one sensor, describes it
// and runs the capture cycle (one TCaptureImage thread per image). The
// library's status reports become messages posted to the engine's window.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/message_window.h"
#include "platform/thread.h"
#include "sensor/capture_library.h"

namespace tamsek::sensor {

// Messages posted to NotifyWindow (wParam 0, lParam 0).
inline constexpr std::uint32_t WM_VX_TOUCH = 1324;        // finger touching
inline constexpr std::uint32_t WM_VX_LEAVE = 1325;        // finger leaving
inline constexpr std::uint32_t WM_VX_SENSORIMAGE = 1425;  // an image is available

inline constexpr std::int32_t kNoSensorWidth = 328;
inline constexpr std::int32_t kNoSensorHeight = 356;
inline constexpr std::int32_t kSensorDpi = 500;
inline constexpr std::int32_t kTemplateLimit = 300;
inline constexpr std::int32_t kFakeDetectionProduct = 288;
inline constexpr int kCaptureStopWaitMs = 3000;
inline constexpr std::int32_t kMaxSensorImageSide = 4096;
inline constexpr const char* kDefaultVendor = "Corvane Inc.";
inline constexpr const char* kDefaultProductName = "Tamsek 200 Fingerprint Scanner";

// The user block the library hands back to the callbacks: StopFlag, the
// address of the image buffer and NotifyWindow, three consecutive 32-bit words
// on 32-bit systems. The fields are atomic because the window thread writes
// them while capture and library threads read them.
struct UserBlock {
  std::atomic<std::int32_t> StopFlag{1};
  std::atomic<std::uint8_t*> ImageBuffer{nullptr};
  std::atomic<platform::WindowHandle> NotifyWindow{0};
};
static_assert(sizeof(void*) != 4 || sizeof(UserBlock) == 12, "three 32-bit words on 32-bit systems");

// The control-wide image size: set whenever a manager opens (the sensor's size,
// or 328 x 356 without a sensor); the engine and the second-generation library
// loader read it.
struct ControlImageSize {
  std::atomic<std::int32_t> width{kNoSensorWidth};
  std::atomic<std::int32_t> height{kNoSensorHeight};
};
ControlImageSize& controlImageSize();

// The engine's image handler; runs on the capture thread with ImageBuffer
// (RawWidth x RawHeight bytes).
using ImageHandler = std::function<void(std::uint8_t* imageBuffer)>;

class TURUManager {
 public:
  // `libraryFolder`: where vxfpCap is loaded from (the engine passes the
  // folder of its own module).
  explicit TURUManager(std::filesystem::path libraryFolder = defaultLibraryFolder());
  // Stops capture and releases everything; see the .cpp for the order that
  // keeps a capture thread still inside the library safe.
  ~TURUManager();
  TURUManager(const TURUManager&) = delete;
  TURUManager& operator=(const TURUManager&) = delete;

  // Folder of the module that holds the manager's code.
  static std::filesystem::path defaultLibraryFolder();

  // 0: the sensor at `index` is open and capture started; 2: no sensor there.
  std::int32_t OpenSensor(std::int32_t index);
  void SetFakeFunOn(std::int32_t value);
  void StartCapture();
  void StopCapture();
  // The engine's restart message: clears ThreadStarted and starts the next
  // capture thread.
  void RestartCapture();
  // The engine's image-available message: sensorCapture(DeviceHandle,
  // ImageBuffer, its size) when DeviceHandle > 0; the library's result, or -1
  // when nothing was called.
  std::int32_t FetchImage();
  // sensorGetParameter / sensorSetParameter on the open sensor; -1 without one.
  std::int32_t GetParameter(std::int32_t code) const;
  std::int32_t SetParameter(std::int32_t code, std::int32_t value) const;

  void SetNotifyWindow(platform::WindowHandle window);
  platform::WindowHandle NotifyWindow() const;
  void SetOnImage(ImageHandler handler);

  std::int32_t FakeFunOn() const { return fakeFunOn_; }
  bool ThreadStarted() const { return threadStarted_; }
  std::int32_t StopFlag() const;
  std::uint8_t* ImageBuffer() const;
  std::size_t ImageBufferSize() const;
  // The user block handed to the library (for the engine and for tests).
  UserBlock* userBlock() const;

  // The three callbacks of the callback block.
  static std::int32_t TAMSEK_STDCALL StatusCallback(std::int32_t* status, void* user);
  static std::uint8_t* TAMSEK_STDCALL BufferCallback(std::int32_t value, void* user);
  static std::int32_t TAMSEK_STDCALL ThirdCallback();

  // Sensor description (written by OpenSensor on the window thread).
  std::int32_t SensorCount = 0;
  std::int32_t DeviceHandle = 0;
  std::int32_t ImageWidth = kNoSensorWidth;
  std::int32_t ImageHeight = kNoSensorHeight;
  std::int32_t RawWidth = kNoSensorWidth;
  std::int32_t RawHeight = kNoSensorHeight;
  std::int32_t Dpi = kSensorDpi;
  std::string SerialNumber;
  std::string Vendor = kDefaultVendor;
  std::string ProductName = kDefaultProductName;
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::int32_t AuxDeviceSupport = 0;
  std::int32_t TemplateLimit = kTemplateLimit;
  bool SensorOpened = false;
  double OneToOneFactor = 0;  // stored for the engine; not used here

  struct Shared;  // what a capture thread shares with its manager

 private:
  const std::filesystem::path libraryFolder_;
  std::shared_ptr<Shared> shared_;
  std::int32_t fakeFunOn_ = 1;
  bool threadStarted_ = false;
  platform::ThreadHandle thread_;  // the latest capture thread, kept for waits
};

// The capture thread: waits in sensorGetStatus for one image and hands it to
// the engine's OnImage, then ends and frees itself.
class TCaptureImage {
 public:
  // Clears StopFlag and starts the thread at once, at the highest normal
  // priority. `predecessor` is the previous capture thread; the new one waits
  // for it to end before it enters the library, so one thread at a time waits
  // for an image and runs OnImage.
  static platform::ThreadHandle Start(std::shared_ptr<TURUManager::Shared> shared, std::uint32_t cycle,
                                      platform::ThreadHandle predecessor);

 private:
  static void Execute(const std::shared_ptr<TURUManager::Shared>& shared, std::uint32_t cycle);
};

}  // namespace tamsek::sensor

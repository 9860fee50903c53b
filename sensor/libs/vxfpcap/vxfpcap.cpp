// vxfpCap: the virtual sensor capture library. Exports the twelve capture
// functions and the control functions of vxfpcap_control.h.
#include <cstring>
#include <string>

#include "platform/library.h"
#include "sensor/capture_api.h"
#include "sensor/libs/export_guard.h"
#include "sensor/libs/vxfpcap/virtual_sensor.h"
#include "sensor/libs/vxfpcap/vxfpcap_control.h"

using tamsek::sensor::CallbackBlock;
using tamsek::sensor::guardedExport;
using tamsek::vxfp::Library;

namespace {
// Guards imageError, the reason of the last failed vxfpPlaceFinger image load, because Library's
// mutex is private to it.
std::mutex errorMutex;
std::string imageError;

constexpr std::int32_t kCallFailed = -1;  // what a call answers when its body throws
}  // namespace

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorInitEx() {
  return guardedExport(kCallFailed, [] {
    // Passes the address of this very function to moduleFolder, and init reads the configuration
    // from the folder it returns.
    return Library::instance().init(tamsek::platform::moduleFolder(reinterpret_cast<const void*>(&sensorInitEx)));
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorFreeEx() {
  return guardedExport(kCallFailed, [] { return Library::instance().free(); });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetCount() {
  return guardedExport(kCallFailed, [] { return Library::instance().count(); });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorOpen(std::int32_t index) {
  return guardedExport(kCallFailed, [&] { return Library::instance().open(index); });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorClose(std::int32_t handle) {
  return guardedExport(kCallFailed, [&] { return Library::instance().close(handle); });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetParameter(std::int32_t handle, std::int32_t code) {
  return guardedExport(kCallFailed, [&] {
    // Holding its own shared_ptr keeps the Device alive even if another thread closes the handle
    // meanwhile; an unknown handle answers -1 without reaching any device.
    auto device = Library::instance().device(handle);
    return device ? device->getParameter(code) : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorSetParameter(std::int32_t handle, std::int32_t code,
                                                             std::int32_t value) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().device(handle);
    return device ? device->setParameter(code, value) : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorCapture(std::int32_t handle, std::uint8_t* buffer,
                                                        std::int32_t size) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().device(handle);
    // buffer and size go to Device::capture unchecked; any size rule is left to it.
    return device ? device->capture(buffer, size) : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetStatus(std::int32_t handle) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().device(handle);
    return device ? device->getStatus() : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorCallbackLink(std::int32_t handle, CallbackBlock* block, void* user) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().device(handle);
    return device ? device->link(block, user) : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetParameterEx(std::int32_t handle, std::int32_t code, char* buffer,
                                                               std::int32_t length) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().device(handle);
    return device ? device->getParameterEx(code, buffer, length) : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorSetParameterEx(std::int32_t handle, std::int32_t code,
                                                               const char* buffer, std::int32_t length) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().device(handle);
    return device ? device->setParameterEx(code, buffer, length) : -1;
  });
}

// --- control functions ------------------------------------------------------

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL vxfpPlaceFinger(std::int32_t index, const char* imageFile) {
  return guardedExport(kCallFailed, [&] {
    // Control functions name a sensor by index, not by handle. After the last sensorFreeEx,
    // devices_ is empty, so every index answers -1.
    auto device = Library::instance().deviceAt(index);
    if (!device) return -1;
    tamsek::vxfp::GreyImage image;
    std::string error;
    // A null name or an unreadable file answers -2 and stores the reason for vxfpLastError; the
    // sensor's state is not touched.
    if (imageFile == nullptr || !tamsek::vxfp::readGreyImage(imageFile, image, error)) {
      std::lock_guard lock(errorMutex);
      imageError = imageFile == nullptr ? "no image file named" : error;
      return -2;
    }
    // This code does not check whether the sensor is open; that and any -3 are left to
    // Device::placeFinger.
    return device->placeFinger(std::move(image));
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL vxfpPlaceFingerImage(std::int32_t index, const std::uint8_t* pixels,
                                                               std::int32_t width, std::int32_t height) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().deviceAt(index);
    if (!device) return -1;
    // Bad dimensions also answer -2 but, unlike vxfpPlaceFinger, leave imageError unchanged.
    if (pixels == nullptr || width <= 0 || height <= 0 || width > tamsek::vxfp::kMaxImageFileSide ||
        height > tamsek::vxfp::kMaxImageFileSide) {
      return -2;
    }
    tamsek::vxfp::GreyImage image;
    image.width = width;
    image.height = height;
    // Reads width * height bytes row by row from pixels, so the caller must supply that many; for
    // 388 x 374 that is 145112 bytes. width is widened to size_t before the multiplication.
    image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    return device->placeFinger(std::move(image));
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL vxfpLiftFinger(std::int32_t index) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().deviceAt(index);
    return device ? device->liftFinger() : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL vxfpSetParameterCount(std::int32_t index, std::int32_t code) {
  return guardedExport(kCallFailed, [&] {
    auto device = Library::instance().deviceAt(index);
    // Asks the device for its count of sensorSetParameter calls with this code.
    return device ? device->setParameterCount(code) : -1;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL vxfpLastError(char* buffer, std::int32_t length) {
  return guardedExport(kCallFailed, [&] {
    // An initialisation error takes precedence; the image error is shown only while Library has
    // none, and a successful init clears Library's error.
    std::string text = Library::instance().lastError();
    if (text.empty()) {
      std::lock_guard lock(errorMutex);
      text = imageError;
    }
    // With a null buffer or a non-positive length nothing is written and only the length is
    // returned, so a caller can size its buffer first. Text of 20 characters with length 8 copies
    // 7 characters plus the terminator and still returns 20.
    if (buffer != nullptr && length > 0) {
      std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(text.size());
  });
}

// The capture library as the manager binds it: loaded from a folder, all twelve
// functions bound by name, or nothing.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/library.h"
#include "sensor/capture_api.h"

namespace tamsek::sensor {

inline constexpr const char* kCaptureLibraryName = "vxfpCap";

struct CaptureLibrary {
  SensorInitExFn sensorInitEx = nullptr;
  SensorFreeExFn sensorFreeEx = nullptr;
  SensorOpenFn sensorOpen = nullptr;
  SensorCloseFn sensorClose = nullptr;
  SensorGetCountFn sensorGetCount = nullptr;
  SensorGetParameterFn sensorGetParameter = nullptr;
  SensorSetParameterFn sensorSetParameter = nullptr;
  SensorCaptureFn sensorCapture = nullptr;
  SensorGetStatusFn sensorGetStatus = nullptr;
  SensorCallbackLinkFn sensorCallbackLink = nullptr;
  SensorGetParameterExFn sensorGetParameterEx = nullptr;
  SensorSetParameterExFn sensorSetParameterEx = nullptr;
  std::unique_ptr<platform::Library> module;  // declared last: unloaded first on destruction

  // Loads `folder`/vxfpCap and binds the twelve functions; none when the
  // library is missing or any function is not exported.
  static std::unique_ptr<CaptureLibrary> load(const std::filesystem::path& folder);
};

}  // namespace tamsek::sensor

/*
 * Loads the capture library and binds its twelve functions by name. The bound set is handed back
 * only when every one of them was found.
 */
#include "sensor/capture_library.h"

namespace tamsek::sensor {

std::unique_ptr<CaptureLibrary> CaptureLibrary::load(const std::filesystem::path& folder) {
  auto library = std::make_unique<CaptureLibrary>();
  library->module = platform::Library::load(folder, kCaptureLibraryName);
  if (!library->module) return nullptr;
  const platform::Library& m = *library->module;
  // The bitwise & makes every bind run even after one has failed. With &&, evaluation would stop
  // at the first missing name.
  bool complete = m.bind("sensorInitEx", library->sensorInitEx) & m.bind("sensorFreeEx", library->sensorFreeEx) &
                  m.bind("sensorOpen", library->sensorOpen) & m.bind("sensorClose", library->sensorClose) &
                  m.bind("sensorGetCount", library->sensorGetCount) &
                  m.bind("sensorGetParameter", library->sensorGetParameter) &
                  m.bind("sensorSetParameter", library->sensorSetParameter) &
                  m.bind("sensorCapture", library->sensorCapture) &
                  m.bind("sensorGetStatus", library->sensorGetStatus) &
                  m.bind("sensorCallbackLink", library->sensorCallbackLink) &
                  m.bind("sensorGetParameterEx", library->sensorGetParameterEx) &
                  m.bind("sensorSetParameterEx", library->sensorSetParameterEx);
  // A single missing function discards the whole set, so callers never see a partly bound capture
  // library.
  if (!complete) return nullptr;
  return library;
}

}  // namespace tamsek::sensor

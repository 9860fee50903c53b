// A capture library whose sensorGetStatus ignores the host's stop answers and
// returns only when the sensor is closed: it stands for a device that is still
// busy when the host shuts down. It aborts the process when it is closed,
// freed or unloaded while a call is still inside it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sensor/capture_api.h"

using namespace tamsek::sensor;

namespace {
std::mutex mutex;
std::condition_variable changed;
bool open = false;
std::atomic<int> inside{0};
std::atomic<int> statusCalls{0};

struct UnloadCheck {
  ~UnloadCheck() {
    if (inside != 0) std::abort();  // unloaded with a thread still in here
  }
} unloadCheck;
}  // namespace

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorInitEx() { return 0; }
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorFreeEx() {
  if (inside != 0) std::abort();
  return 0;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetCount() { return 1; }
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorOpen(std::int32_t index) {
  std::lock_guard lock(mutex);
  open = index == 0;
  return open ? 7 : 0;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorClose(std::int32_t) {
  std::lock_guard lock(mutex);
  open = false;
  changed.notify_all();
  return 0;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetParameter(std::int32_t, std::int32_t code) {
  return code == kParamImageWidth ? 32 : code == kParamImageHeight ? 24 : 0;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorSetParameter(std::int32_t, std::int32_t, std::int32_t) { return 0; }
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorCapture(std::int32_t, std::uint8_t*, std::int32_t) { return 0; }
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetStatus(std::int32_t) {
  ++inside;
  ++statusCalls;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [] { return !open; });
  }
  // Linger a little after the release, as a driver finishing its transfer.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  --inside;
  return 0;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorCallbackLink(std::int32_t, CallbackBlock*, void*) { return 0; }
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorGetParameterEx(std::int32_t, std::int32_t, char*, std::int32_t) {
  return -1;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL sensorSetParameterEx(std::int32_t, std::int32_t, const char*, std::int32_t) {
  return -1;
}
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL stuckStatusCalls() { return statusCalls; }

// Shared pieces of the sensor tests: a temporary folder with a configuration
// for the virtual sensor, its control functions, and an engine stand-in that
// runs the capture cycle the way the engine does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/library.h"
#include "platform/message_window.h"
#include "sensor/libs/vxfpcap/vxfpcap_control.h"
#include "sensor/uru_manager.h"

namespace tamsek::sensor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::uint32_t kRestartMessage = 1224;  // the engine's restart message

// The libraries read their configuration file names from the environment.
inline void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}
inline void clearEnvironment(const char* name) {
#if defined(_WIN32)
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

inline fs::path makeTempFolder(const std::string& tag) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("tamsek_" + tag + "_" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// Writes a binary PGM image filled with `grey`.
inline void writePgm(const fs::path& path, int w, int h, std::uint8_t grey) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << w << " " << h << "\n255\n";
  std::vector<char> pixels(static_cast<std::size_t>(w) * h, static_cast<char>(grey));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// The virtual sensor's control functions, bound from the library in the
// module folder (this also keeps the library loaded for the whole test).
struct VirtualSensorControl {
  std::unique_ptr<platform::Library> library = platform::Library::load(TAMSEK_MODULE_DIR, "vxfpCap");
  vxfp::PlaceFingerFn placeFinger = nullptr;
  vxfp::PlaceFingerImageFn placeFingerImage = nullptr;
  vxfp::LiftFingerFn liftFinger = nullptr;
  vxfp::SetParameterCountFn setParameterCount = nullptr;
  vxfp::LastErrorFn lastError = nullptr;
  VirtualSensorControl() {
    if (!library) return;
    library->bind("vxfpPlaceFinger", placeFinger);
    library->bind("vxfpPlaceFingerImage", placeFingerImage);
    library->bind("vxfpLiftFinger", liftFinger);
    library->bind("vxfpSetParameterCount", setParameterCount);
    library->bind("vxfpLastError", lastError);
  }
  bool ready() const { return placeFinger && placeFingerImage && liftFinger && setParameterCount && lastError; }
  std::int32_t placeGrey(int index, int w, int h, std::uint8_t grey) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h, grey);
    return placeFingerImage(index, pixels.data(), w, h);
  }
  std::string error() {
    char text[512] = {};
    lastError(text, sizeof text);
    return text;
  }
};

// A folder holding vxfpCap.ini, named to the library through VXFPCAP_INI.
class VirtualSensorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTempFolder("vxfp");
    ASSERT_TRUE(control_.ready()) << "vxfpCap not built in " << TAMSEK_MODULE_DIR;
  }
  void TearDown() override {
    clearEnvironment("VXFPCAP_INI");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void configure(const std::string& ini) {
    fs::path path = folder_ / "vxfpCap.ini";
    std::ofstream(path) << ini;
    setEnvironment("VXFPCAP_INI", path.string());
  }
  fs::path folder_;
  VirtualSensorControl control_;
};

// Runs the capture cycle like the engine: the window thread (the test's thread)
// fetches an image on 1425, counts touching and leaving, and restarts capture
// on 1224; OnImage records each image's first pixel and posts 1224.
class EngineStandIn {
 public:
  explicit EngineStandIn(TURUManager& manager)
      : manager_(&manager),
        window_([this](std::uint32_t m, std::uintptr_t, std::intptr_t) { return handle(m); }) {
    manager.SetOnImage([this](std::uint8_t* buffer) { onImage(buffer); });
  }
  ~EngineStandIn() {
    if (TURUManager* m = manager_.exchange(nullptr)) {
      m->StopCapture();
      m->SetOnImage(nullptr);
    }
  }
  // The manager is about to be destroyed by the test itself.
  void forgetManager() { manager_ = nullptr; }

  platform::WindowHandle window() const { return window_.handle(); }

  // Pumps until `done` holds or 20 s have passed.
  bool pumpUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      window_.pumpFor(5ms);
    }
    return true;
  }
  void pumpFor(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) window_.pumpFor(5ms);
  }

  std::vector<int> images() {
    std::lock_guard lock(mutex_);
    return images_;
  }
  std::size_t imageCount() {
    std::lock_guard lock(mutex_);
    return images_.size();
  }

  int touches = 0, leaves = 0, fetches = 0, restarts = 0;
  std::atomic<int> inHandler{0}, maxInHandler{0};
  std::chrono::milliseconds handlerTime{0};

 private:
  std::intptr_t handle(std::uint32_t message) {
    TURUManager* manager = manager_;
    if (manager == nullptr) return 0;
    switch (message) {
      case WM_VX_SENSORIMAGE: ++fetches; manager->FetchImage(); break;
      case WM_VX_TOUCH: ++touches; break;
      case WM_VX_LEAVE: ++leaves; break;
      case kRestartMessage: ++restarts; manager->RestartCapture(); break;
      default: break;
    }
    return 0;
  }
  void onImage(std::uint8_t* buffer) {
    int now = ++inHandler;
    int seen = maxInHandler;
    while (now > seen && !maxInHandler.compare_exchange_weak(seen, now)) {
    }
    if (handlerTime.count() > 0) std::this_thread::sleep_for(handlerTime);
    {
      std::lock_guard lock(mutex_);
      images_.push_back(buffer[0]);
    }
    --inHandler;
    TURUManager* manager = manager_;
    if (manager != nullptr && manager->StopFlag() == 0) platform::postMessage(window_.handle(), kRestartMessage);
  }

  std::atomic<TURUManager*> manager_;
  platform::MessageWindow window_;
  std::mutex mutex_;
  std::vector<int> images_;
};

}  // namespace tamsek::sensor::test

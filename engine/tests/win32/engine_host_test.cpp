// The engine in a Windows host program (built beside vxfpCap.dll and
// fpslib.dll): it finds the libraries in the folder of its own module, and its
// events reach the program's own message loop (PeekMessage/DispatchMessage) on
// the thread that created it, never outside that loop. A three-print
// enrollment and a capture of the same finger run through the virtual sensor.
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "match/compact_template.h"
#include "platform/library.h"
#include "sensor/libs/vxfpcap/vxfpcap_control.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::engine {
namespace {

namespace fs = std::filesystem;

struct Event {
  std::string name;
  DWORD thread;
  bool insideLoop;
  bool result;
  Variant templ;
};

// The host's message loop: waits for input like any window program and
// handles everything that arrives (sent messages inside PeekMessage, posted
// ones through DispatchMessage) until `done` holds or two minutes have passed.
class HostLoop {
 public:
  bool runUntil(const std::function<bool()>& done) {
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while (!done()) {
      if (GetTickCount64() > deadline) return false;
      MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      inside = true;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      inside = false;
    }
    return true;
  }
  bool inside = false;
};

fs::path programFolder() {
  return platform::moduleFolder(reinterpret_cast<const void*>(&programFolder));
}

int versionOf(const Variant& v) { return v.bytes().size() >= 2 ? templateVersion(v.bytes().data()) : -1; }

TEST(EngineHost, EnrollsThreePrintsAndCapturesThroughTheProgramsOwnMessageLoop) {
  const fs::path prints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
  if (!fs::exists(prints / "101_1.tif")) GTEST_SKIP() << "shared prints not found in " << prints.string();
  const fs::path here = programFolder();
  ASSERT_TRUE(fs::exists(here / "vxfpCap.dll")) << here.string();
  ASSERT_TRUE(fs::exists(here / "fpslib.dll")) << here.string();

  // One virtual sensor of the prints' size.
  const fs::path folder = fs::temp_directory_path() / ("tamsek_host_" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  { std::ofstream(folder / "vxfpCap.ini") << "[Sensor]\nWidth=388\nHeight=374\n"; }
  _putenv_s("VXFPCAP_INI", (folder / "vxfpCap.ini").string().c_str());

  HostLoop loop;
  std::vector<Event> events;
  std::vector<std::int32_t> qualities;  // of every OnFeatureInfo
  auto count = [&](const std::string& name) {
    int n = 0;
    for (const Event& e : events) n += e.name == name;
    return n;
  };
  {
    TVXFPEng engine;  // libraries from the folder of this program
    EXPECT_EQ(TVXFPEng::defaultLibraryFolder(), here);
    auto record = [&](const char* name, bool result = false, const Variant& templ = {}) {
      events.push_back({name, GetCurrentThreadId(), loop.inside, result, templ});
    };
    engine.OnImageReceived = [&](TVXFPEng&, std::int16_t&) { record("image"); };
    engine.OnFeatureInfo = [&](TVXFPEng&, std::int32_t quality) {
      record("feature");
      qualities.push_back(quality);
    };
    engine.OnEnroll = [&](TVXFPEng&, bool ok, const Variant& t) { record("enroll", ok, t); };
    engine.OnCapture = [&](TVXFPEng&, bool ok, const Variant& t) { record("capture", ok, t); };
    engine.OnFingerTouching = [&](TVXFPEng&) { record("touch"); };
    engine.OnFingerLeaving = [&](TVXFPEng&) { record("leave"); };
    ASSERT_EQ(engine.InitEngine(), 0);
    EXPECT_EQ(engine.ReservedParam(), 0);  // fpslib.dll found and initialised

    // The same vxfpCap.dll the engine loaded: its control functions place the prints.
    auto control = platform::Library::load(here, "vxfpCap");
    ASSERT_NE(control, nullptr);
    vxfp::PlaceFingerImageFn place = nullptr;
    ASSERT_TRUE(control->bind("vxfpPlaceFingerImage", place));
    auto placePrint = [&](int impression) {
      const cli::GreyImage image = cli::readGreyImage((prints / ("101_" + std::to_string(impression) + ".tif")).string());
      ASSERT_EQ(place(0, image.pixels.data(), image.width, image.height), 0);
    };

    engine.BeginEnroll();
    for (int i = 1; i <= 3; ++i) {
      placePrint(i);
      ASSERT_TRUE(loop.runUntil([&] { return count("feature") == i && (i < 3 || count("enroll") == 1); }))
          << "enrollment print " << i;
    }
    ASSERT_EQ(count("enroll"), 1);
    const Event& enroll = *std::find_if(events.begin(), events.end(), [](const Event& e) { return e.name == "enroll"; });
    EXPECT_TRUE(enroll.result);
    EXPECT_EQ(versionOf(enroll.templ), 26);

    // Capture: as at a sensor, further impressions until one is good enough
    // (a refused one raises OnFeatureInfo alone).
    engine.BeginCapture();
    for (int i = 4; i <= 8 && count("capture") == 0; ++i) {
      const int features = count("feature"), leaves = count("leave");
      placePrint(i);
      ASSERT_TRUE(loop.runUntil(
          [&] { return count("capture") == 1 || (count("feature") > features && count("leave") > leaves); }))
          << "capture print " << i;
    }
    ASSERT_EQ(count("capture"), 1) << "qualities: " << ::testing::PrintToString(qualities);
    const Event& capture = *std::find_if(events.begin(), events.end(), [](const Event& e) { return e.name == "capture"; });
    EXPECT_TRUE(capture.result);
    EXPECT_EQ(versionOf(capture.templ), 26);  // the capture's template in the registration version
    engine.EndEngine();
  }
  _putenv_s("VXFPCAP_INI", "");
  std::error_code ec;
  fs::remove_all(folder, ec);

  EXPECT_GE(count("image"), 4);
  EXPECT_GE(count("touch"), count("image"));
  for (const Event& e : events) {
    EXPECT_EQ(e.thread, GetCurrentThreadId()) << e.name;
    EXPECT_TRUE(e.insideLoop) << e.name << " was raised outside the message loop";
  }
}

}  // namespace
}  // namespace tamsek::engine
#endif

// The engine on the virtual sensor and the second-generation library, loaded
// at run time from the module folder: an event recorder, pumping with a
// generous deadline, and the shared real prints.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "sensor/tests/sensor_fixture.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::engine::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RecordedEvent {
  std::string name;      // "image", "feature", "enroll", "capture", "enrollFile", "captureFile", "touch", "leave"
  std::int32_t value = 0;  // quality of "feature"
  bool result = false;   // ActionResult
  Variant templ;
  std::thread::id thread;
};

// Records every event of one engine; all are expected on the recorder's thread.
class EventLog {
 public:
  void attach(TVXFPEng& engine, bool fileEvents = false) {
    engine.OnImageReceived = [this](TVXFPEng&, std::int16_t&) { add("image"); };
    engine.OnFeatureInfo = [this](TVXFPEng&, std::int32_t q) { add("feature", q); };
    engine.OnEnroll = [this](TVXFPEng&, bool ok, const Variant& t) { add("enroll", 0, ok, t); };
    engine.OnCapture = [this](TVXFPEng&, bool ok, const Variant& t) { add("capture", 0, ok, t); };
    engine.OnFingerTouching = [this](TVXFPEng&) { add("touch"); };
    engine.OnFingerLeaving = [this](TVXFPEng&) { add("leave"); };
    if (fileEvents) {
      engine.OnEnrollToFile = [this](TVXFPEng&, bool ok) { add("enrollFile", 0, ok); };
      engine.OnCaptureToFile = [this](TVXFPEng&, bool ok) { add("captureFile", 0, ok); };
    }
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  const RecordedEvent* last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }
  std::vector<std::int32_t> qualities() const {
    std::vector<std::int32_t> q;
    for (const auto& e : events)
      if (e.name == "feature") q.push_back(e.value);
    return q;
  }
  // The sequence of the sent events and the file events (posted ones left out).
  std::vector<std::string> sentOrder() const {
    std::vector<std::string> names;
    for (const auto& e : events)
      if (e.name != "image" && e.name != "touch" && e.name != "leave") names.push_back(e.name);
    return names;
  }
  bool allOn(std::thread::id thread) const {
    for (const auto& e : events)
      if (e.thread != thread) return false;
    return true;
  }
  void add(std::string name, std::int32_t value = 0, bool result = false, Variant templ = {}) {
    events.push_back({std::move(name), value, result, std::move(templ), std::this_thread::get_id()});
  }
  std::vector<RecordedEvent> events;
};

// Pumps the engine's window until `done` holds or 120 s have passed (the
// sanitizer build extracts several times slower).
inline bool pumpUntil(TVXFPEng& engine, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    engine.window().pumpFor(5ms);
  }
  return true;
}

// Waits without pumping until `done` holds (or 120 s).
inline bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline fs::path printPath(int finger, int impression) {
  return fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b" /
         (std::to_string(finger) + "_" + std::to_string(impression) + ".tif");
}

inline cli::GreyImage print(int finger, int impression) {
  return cli::readGreyImage(printPath(finger, impression).string());
}

// A virtual sensor of the prints' size (388 x 374) and the engine's libraries.
class EngineFlowTest : public sensor::test::VirtualSensorTest {
 protected:
  void SetUp() override {
    VirtualSensorTest::SetUp();
    if (!fs::exists(printPath(101, 1))) GTEST_SKIP() << "shared prints not found in " << TAMSEK_DATA_DIR;
    configure("[Sensor]\nWidth=388\nHeight=374\n");
  }
  std::unique_ptr<TVXFPEng> startEngine(bool fileEvents = false) {
    auto engine = std::make_unique<TVXFPEng>(TAMSEK_MODULE_DIR);
    log_.attach(*engine, fileEvents);
    EXPECT_EQ(engine->InitEngine(), 0);
    return engine;
  }
  void place(int finger, int impression, int sensorIndex = 0) {
    const cli::GreyImage image = print(finger, impression);
    ASSERT_EQ(control_.placeFingerImage(sensorIndex, image.pixels.data(), image.width, image.height), 0)
        << control_.error();
  }
  // Places a print and pumps until it produced `features` feature events in all.
  void placeAndWait(TVXFPEng& engine, int finger, int impression, int features, const char* also = nullptr,
                    int alsoCount = 0) {
    place(finger, impression);
    ASSERT_TRUE(pumpUntil(engine, [&] {
      return log_.count("feature") >= features && (also == nullptr || log_.count(also) >= alsoCount);
    })) << "print " << finger << "_" << impression << ": " << describe();
  }
  std::string describe() const {
    std::string text;
    for (const auto& e : log_.events) text += e.name + (e.name == "feature" ? std::to_string(e.value) : "") + " ";
    return text;
  }
  EventLog log_;
};

}  // namespace tamsek::engine::test

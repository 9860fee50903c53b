// End to end on the shared prints: every finger of FVC2002 DB1_B enrolled
// through the engine from captures on the virtual sensor, then every other
// impression captured and identified through IdentificationInFPCacheDB.
//
// As at a sensor: each touch is the finger's next impression (1..8, then from
// the first again); a touch the engine refuses (quality) does not count and
// the user touches again; when three counted touches do not merge, the user
// starts over with further touches (at most 24 touches a finger). Every
// impression not in the enrolled three is a probe, captured like any other. Prints a table of the
// outcome and the time of each identification call (the figures are
// measured, not checked: speed goals live in the benchmarks).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>

#include "engine/tests/engine_fixture.h"

namespace tamsek::engine::test {
namespace {

constexpr int kImpressions = 8;
constexpr int kMaxTouches = 3 * kImpressions;

class EndToEndIdentification : public EngineFlowTest, public ::testing::WithParamInterface<int> {
 protected:
  // Places a print and pumps until its feature event and, for a good image,
  // the sample is counted or `event` arrived. Returns the quality code.
  std::int32_t touch(TVXFPEng& engine, int finger, int impression, const char* event, int eventCount) {
    const int features = log_.count("feature") + 1;
    place(finger, impression);
    EXPECT_TRUE(pumpUntil(engine, [&] { return log_.count("feature") >= features; })) << describe();
    const std::int32_t quality = log_.qualities().back();
    if (quality == kQualityGood && event != nullptr) {
      EXPECT_TRUE(pumpUntil(engine, [&] { return log_.count(event) >= eventCount; })) << describe();
    }
    return quality;
  }
};

TEST_P(EndToEndIdentification, EveryFingerEnrolledAtTheSensorIdentifiesItsOtherImpressions) {
  auto engine = startEngine();
  engine->SetLowestQuality(GetParam());
  const std::int32_t cache = engine->CreateFPCacheDB();
  ASSERT_GT(cache, 0);

  std::map<int, std::array<int, 3>> enrolled;
  int attempts = 0, refused = 0;
  for (int finger = 101; finger <= 110; ++finger) {
    std::vector<int> counted;
    engine->BeginEnroll();
    ++attempts;
    for (int touches = 0; touches < kMaxTouches && enrolled.count(finger) == 0; ++touches) {
      const int impression = touches % kImpressions + 1;
      if (std::find(counted.begin(), counted.end(), impression) != counted.end()) continue;
      const int enrollEvents = log_.count("enroll") + 1;
      const bool last = counted.size() == 2;
      if (touch(*engine, finger, impression, last ? "enroll" : nullptr, enrollEvents) != kQualityGood) {
        ++refused;
        continue;
      }
      counted.push_back(impression);
      if (!last) {
        ASSERT_TRUE(pumpUntil(*engine, [&] { return engine->EnrollIndex() == 3 - static_cast<int>(counted.size()); }));
        continue;
      }
      const RecordedEvent* enroll = log_.last("enroll");
      if (enroll->result) {
        ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(cache, finger, enroll->templ), 1);
        enrolled[finger] = {counted[0], counted[1], counted[2]};
      } else {
        counted.clear();  // the three did not merge: the user starts over
        engine->BeginEnroll();
        ++attempts;
      }
    }
    if (enrolled.count(finger) == 0) engine->CancelEnroll();
  }

  struct Outcome {
    int probes = 0, notCaptured = 0, identified = 0, falseIds = 0, missed = 0;
    std::vector<double> microseconds;
  } o;
  for (const auto& [finger, triple] : enrolled) {
    for (int impression = 1; impression <= 8; ++impression) {
      if (std::find(triple.begin(), triple.end(), impression) != triple.end()) continue;
      ++o.probes;
      const int captures = log_.count("capture") + 1;
      if (touch(*engine, finger, impression, "capture", captures) != kQualityGood) {
        ++o.notCaptured;
        continue;
      }
      const Variant probe = log_.last("capture")->templ;
      std::int32_t score = engine->Threshold(), processed = 0;
      const auto start = std::chrono::steady_clock::now();
      const std::int32_t id = engine->IdentificationInFPCacheDB(cache, probe, score, processed);
      o.microseconds.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (id == finger) {
        ++o.identified;
      } else if (id == -1) {
        ++o.missed;
      } else {
        ++o.falseIds;
        ADD_FAILURE() << finger << "_" << impression << " identified as " << id << " (score " << score << ")";
      }
    }
  }

  std::sort(o.microseconds.begin(), o.microseconds.end());
  const double mean = o.microseconds.empty() ? 0
                      : std::accumulate(o.microseconds.begin(), o.microseconds.end(), 0.0) / o.microseconds.size();
  const double median = o.microseconds.empty() ? 0 : o.microseconds[o.microseconds.size() / 2];
  std::printf("\nEnd-to-end identification, FVC2002 DB1_B on the virtual sensor (threshold %d, lowest quality %d)\n",
              engine->Threshold(), engine->LowestQuality());
  std::printf("  fingers enrolled            %zu of 10 (%d enrollment attempts, %d touches refused)\n", enrolled.size(),
              attempts, refused);
  std::printf("  probes                      %d (not captured: %d)\n", o.probes, o.notCaptured);
  const int captured = o.probes - o.notCaptured;
  std::printf("  identified correctly        %d (%.1f %% of the probes, %.1f %% of those captured)\n", o.identified,
              o.probes ? 100.0 * o.identified / o.probes : 0.0, captured ? 100.0 * o.identified / captured : 0.0);
  std::printf("  not identified              %d\n", o.missed);
  std::printf("  false identifications       %d\n", o.falseIds);
  std::printf("  time per identification     mean %.0f us, median %.0f us, slowest %.0f us\n", mean, median,
              o.microseconds.empty() ? 0.0 : o.microseconds.back());
  for (const auto& [finger, triple] : enrolled)
    std::printf("  %d enrolled from impressions %d, %d, %d\n", finger, triple[0], triple[1], triple[2]);

  EXPECT_EQ(o.falseIds, 0);
  // Floors below what was measured (see the README), so that a regression of
  // the engine's enrollment or identification shows.
  EXPECT_GE(enrolled.size(), 9u);
  EXPECT_GE(o.identified * 100, captured * 85);
}

// The engine's default (images the second-generation library rates below 30
// are refused), and a host that takes every image.
INSTANTIATE_TEST_SUITE_P(LowestQuality, EndToEndIdentification, ::testing::Values(30, 0));

}  // namespace
}  // namespace tamsek::engine::test

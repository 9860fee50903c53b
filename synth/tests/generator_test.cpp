/*
 * Checks the synthetic-print generator: the same seed gives the same bytes whatever the thread
 * count or the other fingers made beside a finger, and seeds, fingers and impressions each change
 * the image. It also checks that images show dark ridges on a light background, that unusable
 * options are refused, and that an exception from the sink ends the run. Finally it checks that
 * rendered impressions, fed through the engine's extractor and matcher, match their own finger and
 * not others.
 */
#include "synth/generator.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "extract/extract.h"
#include "match/entry_points.h"

namespace tamsek::synth {
namespace {

using Set = std::map<std::pair<int, int>, std::vector<uint8_t>>;

// Images are keyed by (finger, impression), so two runs compare equal as maps whatever order the
// sink sees them in.
Set generate(SynthOptions o) {
  Set images;
  generateSet(o, [&](int finger, int impression, const Image& image) {
    EXPECT_EQ(image.width, o.width);
    EXPECT_EQ(image.height, o.height);
    images[{finger, impression}] = image.pixels;
  });
  return images;
}

// Options for 160 x 200 images; every other field keeps its SynthOptions default.
SynthOptions small(int fingers, int impressions, uint64_t seed) {
  SynthOptions o;
  o.fingers = fingers;
  o.impressions = impressions;
  o.seed = seed;
  o.width = 160;
  o.height = 200;
  return o;
}

TEST(SynthGenerator, SameSeedGivesTheSameBytesOnOneAndOnThreeThreads) {
  SynthOptions one = small(4, 2, 7);
  SynthOptions three = one;
  three.threads = 3;
  const Set a = generate(one), b = generate(three);
  // 4 fingers x 2 impressions = 8 images.
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a, b);
}

TEST(SynthGenerator, AFingerIsTheSameWhicheverFingersAreMadeBesideIt) {
  const Set whole = generate(small(3, 2, 11));
  SynthOptions part = small(1, 2, 11);
  // The fingers of the whole set are numbered from 101, so 102 is its second finger. Made alone,
  // it must give the same bytes, since each finger draws from its own stream.
  part.firstFinger = 102;
  const Set alone = generate(part);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone.at({102, 1}), whole.at({102, 1}));
  EXPECT_EQ(alone.at({102, 2}), whole.at({102, 2}));
}

TEST(SynthGenerator, SeedsFingersAndImpressionsGiveDifferentImages) {
  const Set a = generate(small(2, 2, 1)), b = generate(small(2, 2, 2));
  // These compare a seed change, then a finger change, then an impression change.
  EXPECT_NE(a.at({101, 1}), b.at({101, 1}));
  EXPECT_NE(a.at({101, 1}), a.at({102, 1}));
  EXPECT_NE(a.at({101, 1}), a.at({101, 2}));
}

TEST(SynthGenerator, ImagesShowDarkRidgesOnALightBackground) {
  const Set a = generate(small(2, 1, 3));
  for (const auto& [key, pixels] : a) {
    int dark = 0, light = 0;
    for (uint8_t v : pixels) {
      dark += v < 100;
      light += v > 180;
    }
    // Ridges cover part of the contact area; the background and valleys are light.
    EXPECT_GT(dark, static_cast<int>(pixels.size() / 20)) << key.first;
    EXPECT_GT(light, static_cast<int>(pixels.size() / 5)) << key.first;
  }
}

TEST(SynthGenerator, RefusesUnusableOptions) {
  struct Case {
    const char* what;
    void (*change)(SynthOptions&);
  };
  const Case cases[] = {
      {"no fingers", [](SynthOptions& o) { o.fingers = 0; }},
      {"no impressions", [](SynthOptions& o) { o.impressions = 0; }},
      {"too narrow", [](SynthOptions& o) { o.width = kMinSide - 1; }},
      {"too tall", [](SynthOptions& o) { o.height = kMaxSide + 1; }},
      {"resolution too low", [](SynthOptions& o) { o.dpi = kMinDpi - 1; }},
      {"resolution too high", [](SynthOptions& o) { o.dpi = kMaxDpi + 1; }},
      {"no threads", [](SynthOptions& o) { o.threads = 0; }},
      {"negative first finger", [](SynthOptions& o) { o.firstFinger = -1; }},
  };
  for (const Case& c : cases) {
    SynthOptions o = small(1, 1, 1);
    // The unchanged options pass, so each failure below comes from the one change alone.
    EXPECT_TRUE(checkOptions(o).empty());
    c.change(o);
    EXPECT_FALSE(checkOptions(o).empty()) << c.what;
    EXPECT_THROW(generateSet(o, [](int, int, const Image&) {}), std::invalid_argument) << c.what;
  }
}

TEST(SynthGenerator, AnErrorOfTheSinkStopsTheRunAndReachesTheCaller) {
  SynthOptions o = small(6, 2, 5);
  o.threads = 2;
  int calls = 0;
  EXPECT_THROW(generateSet(o,
                           [&](int, int, const Image&) {
                             if (++calls == 3) throw std::runtime_error("disk full");
                           }),
               std::runtime_error);
  // Exactly three calls: no image reaches the sink after it has thrown, even with two threads.
  EXPECT_EQ(calls, 3);
}

std::unique_ptr<FeatureSet> extractImage(Image image, Context* ctx) {
  std::vector<uint8_t*> rows;
  for (int y = 0; y < image.height; ++y) rows.push_back(image.pixels.data() + static_cast<size_t>(y) * image.width);
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  // 500 dpi, the resolution the master prints below are made at.
  const int rc = extract(image.width, image.height, rows.data(), 500, f.get(), ctx);
  EXPECT_TRUE(rc == kOk || rc == kPoorImage) << rc;
  return f;
}

// Two impressions of one finger placed a little differently (turned, moved,
// the skin stretched, another pressure and dryness, fresh noise) match in our
// matcher; impressions of different fingers do not. The impressions' own
// draws are left out so the placement stays within what the matcher is made
// for; the full spread is measured by `tamsek eval` on generated sets.
TEST(SynthGenerator, ImpressionsOfAFingerMatchEachOtherAndNotOtherFingers) {
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  ASSERT_TRUE(ctx);
  constexpr int kFingers = 3;
  std::unique_ptr<FeatureSet> first[kFingers], second[kFingers];
  for (int i = 0; i < kFingers; ++i) {
    // Seed 99, fingers 101..103, at 500 dpi.
    const MasterPrint m = masterFor(99, 101 + i, 500);
    ImpressionParams a;
    ImpressionParams b;
    b.rotation = 0.12;
    b.shiftX = 14;
    b.shiftY = -10;
    b.distortRotation = 0.05;
    b.distortShiftX = 6;
    b.pressure = 0.4;
    b.dryness = 0.3;
    b.noise = 8;
    // Separate streams give the two impressions different sensor noise.
    Random noiseA(1), noiseB(2);
    first[i] = extractImage(renderImpression(m, a, 388, 374, noiseA), ctx.get());
    second[i] = extractImage(renderImpression(m, b, 388, 374, noiseB), ctx.get());
    EXPECT_GE(first[i]->minutiaCount, 15) << i;
  }
  for (int i = 0; i < kFingers; ++i) {
    // A score above 47 counts as a match: genuine pairs must exceed it, and impostor pairs (second
    // of finger j against first of finger i) must not.
    EXPECT_GT(verifyScore(second[i].get(), first[i].get(), ctx.get()), 47) << i;
    for (int j = 0; j < kFingers; ++j) {
      if (j != i) {
        EXPECT_LE(verifyScore(second[j].get(), first[i].get(), ctx.get()), 47) << i << " " << j;
      }
    }
  }
}

}  // namespace
}  // namespace tamsek::synth

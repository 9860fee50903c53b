/*
 * Tests for the binarisation and pre-smoothing routines. Each test builds small Raster images,
 * either seeded random ones or hand-drawn ones, and runs a routine in place. It then checks the
 * result pixel by pixel against a direct recomputation such as naiveMean or an inline edge count,
 * or against a hand-worked expectation. The extra-smoothing tests share one fixture: a holds edge
 * density in its upper bits and a three-bit pass counter in bits 0..2, and b holds the 0x80
 * background bit over a 7-bit orientation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "extract/binarize.h"
#include "extract/enhance.h"
#include "extract/tests/raster.h"

namespace tamsek {
namespace {

using testing::Raster;

// Values are (rng() % levels) scaled by 255 / (levels - 1), so levels must be at least 2. With
// levels = 2 the factor is 255 and pixels are 0 or 255; with 256 the factor is 1 and every byte
// value can occur.
Raster randomImage(int w, int h, unsigned seed, int levels = 256) {
  std::mt19937 rng(seed);
  Raster r(w, h);
  for (uint8_t& v : r.pixels) v = static_cast<uint8_t>(rng() % levels * (255 / (levels - 1)));
  return r;
}

// Truncated mean of the clipped window, computed directly.
int naiveMean(const Raster& img, int y, int x, int r) {
  // The window is clipped to the image but always holds (y, x) itself, so n is at least 1; the
  // integer division truncates, matching the truncated mean under test.
  int64_t sum = 0, n = 0;
  for (int yy = std::max(0, y - r); yy <= std::min(img.h - 1, y + r); ++yy)
    for (int xx = std::max(0, x - r); xx <= std::min(img.w - 1, x + r); ++xx) {
      sum += img.at(yy, xx);
      ++n;
    }
  return static_cast<int>(sum / n);
}

// A pixel turns black only when strictly below its window mean. With r = 0 the window is the pixel
// alone, so every pixel turns white; r = 40 exceeds both sides, so every pixel is compared with
// the whole-image mean. The copy is needed because thresholdMean overwrites its input.
TEST(Threshold, MeanMatchesTheDirectWindowMean) {
  for (int r : {0, 1, 3, 7, 40}) {
    const Raster original = randomImage(23, 17, 100 + r);
    Raster image(original);
    thresholdMean(image.w, image.h, image.image(), r);
    for (int y = 0; y < image.h; ++y)
      for (int x = 0; x < image.w; ++x)
        ASSERT_EQ(image.at(y, x), original.at(y, x) < naiveMean(original, y, x, r) ? 0 : 255)
            << "r " << r << " at " << y << "," << x;
  }
}

// Every window mean of a constant 77 image is 77, and 77 is not strictly below 77, so all 20 * 20
// = 400 pixels turn white.
TEST(Threshold, ConstantImageBecomesWhite) {
  Raster image(20, 20, 77);
  thresholdMean(20, 20, image.image(), 5);
  EXPECT_EQ(image.count(255), 400);
}

// thresholdTwoMeans writes into a and leaves the input as it was; the threshold is the truncated
// average of the two window means. The pairs include r1 > r2, equal radii and r1 = 0.
TEST(Threshold, TwoMeansMatchesTheDirectMeans) {
  const Raster original = randomImage(31, 19, 5);
  for (auto [r1, r2] : {std::pair{3, 7}, std::pair{0, 2}, std::pair{5, 5}, std::pair{9, 1}}) {
    Raster image(original), a(31, 19);
    thresholdTwoMeans(31, 19, image.image(), a.image(), r1, r2);
    // The source must come back unchanged.
    EXPECT_EQ(image.pixels, original.pixels);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 31; ++x) {
        const int t = (naiveMean(original, y, x, r1) + naiveMean(original, y, x, r2)) / 2;
        ASSERT_EQ(a.at(y, x), original.at(y, x) < t ? 0 : 255) << r1 << "," << r2;
      }
  }
}

// The density image picks the radius per pixel from the last three arguments. For example, with
// dense 130 and sparse 115, d = 120 is not below 115 but is below 130, so it gets radius 3. With
// dense 100 and sparse 160, the same d is below 160, so it gets radius 6.
TEST(Threshold, AdaptiveRadiusFollowsTheEdgeDensity) {
  const Raster original = randomImage(29, 21, 9);
  Raster density(29, 21);
  std::mt19937 rng(3);
  for (uint8_t& v : density.pixels) v = static_cast<uint8_t>(rng() % 256);
  for (auto [dense, sparse] : {std::pair{130, 115}, std::pair{100, 160}}) {
    Raster image(original);
    adaptiveThreshold(29, 21, image.image(), density.image(), dense, sparse, 1, 3, 6);
    for (int y = 0; y < 21; ++y)
      for (int x = 0; x < 29; ++x) {
        const int d = density.at(y, x);
        // Where the ranges overlap (dense below sparse) the larger radius wins.
        const int r = d < sparse ? 6 : d < dense ? 3 : 1;
        ASSERT_EQ(image.at(y, x), original.at(y, x) < naiveMean(original, y, x, r) ? 0 : 255);
      }
  }
}

// The table, indexed by orientation 0..119, repeats with period 60 (60 equals 0 and 90 equals 30)
// and is mirrored about 30 and about 0 (45 equals 15, 119 equals 1).
TEST(EdgeDensity, CorrectionTable) {
  EXPECT_EQ(kEdgeCorrection[0], 100);
  EXPECT_EQ(kEdgeCorrection[3], 99);
  EXPECT_EQ(kEdgeCorrection[30], 78);
  EXPECT_EQ(kEdgeCorrection[45], kEdgeCorrection[15]);
  EXPECT_EQ(kEdgeCorrection[15], 89);
  EXPECT_EQ(kEdgeCorrection[60], 100);
  EXPECT_EQ(kEdgeCorrection[90], 78);
  EXPECT_EQ(kEdgeCorrection[119], kEdgeCorrection[1]);
}

// Reference for edgeDensity. The binary image is 0 or 255. The low 7 bits of b hold an orientation
// below 120, or 127 about once in 121 pixels. Bit 0x80 marks background where x + y < 10.
TEST(EdgeDensity, MatchesTheDirectCount) {
  const int w = 27, h = 22, r = 4;
  const Raster binary = randomImage(w, h, 11, 2);
  Raster b(w, h);
  std::mt19937 rng(2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.at(y, x) = static_cast<uint8_t>((rng() % 121 == 0 ? 127 : rng() % 120) |
                                        (x + y < 10 ? 0x80 : 0));
  Raster a(binary);
  edgeDensity(w, h, a.image(), b.image(), r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t e = 0, f = 0;
      // Rows and columns are clipped to 1..h-2 and 1..w-2 so each 3 x 3 sum stays inside the
      // image; background pixels are skipped and not counted in f.
      for (int yy = std::max(1, y - r); yy <= std::min(h - 2, y + r); ++yy)
        for (int xx = std::max(1, x - r); xx <= std::min(w - 2, x + r); ++xx) {
          if (b.at(yy, xx) & 0x80) continue;
          ++f;
          int s = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) s += binary.at(yy + dy, xx + dx);
          // Sums of nine 0/255 values are multiples of 255 from 0 to 2295, so this counts windows
          // holding both black and white: at least one white pixel and not all nine.
          e += s > 8 && s < 2287;
        }
      const int o = b.at(y, x) & 127;
      // The edge fraction is scaled to 0..255 and then corrected by the table entry for the
      // pixel's orientation in percent; orientation 127 uses 100, and f = 0 gives 0.
      const int want = f == 0 ? 0 : static_cast<int>((e * 255 / f) * (o == 127 ? 100 : kEdgeCorrection[o]) / 100);
      ASSERT_EQ(a.at(y, x), want) << y << "," << x;
    }
  // For (0, 0) the clipped window covers rows and columns 1..4, where x + y is at most 8, so every
  // pixel is background, f = 0 and the result is 0.
  EXPECT_EQ(a.at(0, 0), 0);  // its window holds only background
}

// A white pixel inside black and a black pixel inside white both flip; row 3 stays black because
// its window holds two black rows and one white one. The one-pixel frame ends up white whatever it
// held.
TEST(MajorityFilter, RemovesSpecklesAndWhitensTheBorder) {
  Raster image = Raster::fromText({
      "##########",
      "##########",
      "###.######",
      "##########",
      "..........",
      "..........",
      "......#...",
      "..........",
  });
  majorityFilter(10, 8, image.image());
  EXPECT_EQ(image.toText(), (std::vector<std::string>{
                                "..........",
                                ".########.",
                                ".########.",
                                ".########.",
                                "..........",
                                "..........",
                                "..........",
                                "..........",
                            }));
}

TEST(MajorityFilter, FourWhiteOfNineStaysBlack) {
  Raster image = Raster::fromText({
      ".....",
      ".#.#.",
      ".#.#.",
      ".###.",
      ".....",
  });
  majorityFilter(5, 5, image.image());
  // Centre: 4 white of 9 (it reads the values before the filter) -> black.
  EXPECT_EQ(image.at(2, 2), 0);
  EXPECT_EQ(image.at(1, 2), 255);  // 6 white of 9
}

// A flat white image survives two passes unchanged, and zero passes leave even a noisy image
// untouched.
TEST(Regularize, KeepsConstantImagesAndNoPassesChangeNothing) {
  Raster flat(25, 20, 255);
  regularize(25, 20, flat.image(), 4, 2);
  EXPECT_EQ(flat.count(255), 500);
  Raster noisy = randomImage(25, 20, 4);
  const Raster before(noisy);
  regularize(25, 20, noisy.image(), 4, 0);
  EXPECT_EQ(noisy.pixels, before.pixels);
}

TEST(Regularize, SmoothsAlongTheMeasuredFlow) {
  // Horizontal stripes with one broken pixel: the flow is measured as
  // horizontal, so smoothing along it fills the break and keeps the stripes.
  Raster image(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) image.at(y, x) = (y / 3) % 2 ? 255 : 0;
  image.at(20, 20) = 255;  // row 20 is black (20 / 3 = 6)
  regularize(40, 40, image.image(), 6, 1);
  // Its row neighbours are black, so smoothing along the horizontal flow pulls the broken pixel
  // below mid-grey.
  EXPECT_LT(image.at(20, 20), 128);
  // Rows 18..20 are black (index 6) and rows 21..23 are white (index 7), so the stripes keep their
  // edges.
  EXPECT_EQ(image.at(20, 10), 0);
  EXPECT_EQ(image.at(19, 10), 0);
  EXPECT_EQ(image.at(22, 10), 255);
}

// 0xa8 has its low three bits clear, so every pass counter starts at 0; the first six columns are
// background with orientation 33.
struct ExtraSmoothing : ::testing::Test {
  static constexpr int w = 30, h = 30;
  Raster image = randomImage(w, h, 21);
  Raster a{w, h, 0xa8};  // edge density in the upper bits
  Raster b{w, h, 0};
  std::unique_ptr<FeatureSet> fs = std::make_unique<FeatureSet>();
  void SetUp() override {
    clearFeatureSet(*fs);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 6; ++x) b.at(y, x) = 0x80 | 33;  // background strip
  }
};

// With the last argument 0 the counter is just the base count 3. Pixels under the background mask,
// and those within 16 pixels of the singular point at (20, 20) (squared distance under 256), get
// 0. The mask bit and the density bits of a must survive.
TEST_F(ExtraSmoothing, PlanKeepsTheMaskAndTheDensityBits) {
  fs->singularCount = 1;
  fs->singularX[0] = 20;
  fs->singularY[0] = 20;
  planExtraSmoothing(w, h, image.image(), b.image(), a.image(), *fs, 5, 30, 20, 3, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(b.at(y, x) & 0x80, x < 6 ? 0x80 : 0);
      EXPECT_LE(b.at(y, x) & 127, 127);
      EXPECT_EQ(a.at(y, x) & ~7, 0xa8);
      const bool nearSingular = (x - 20) * (x - 20) + (y - 20) * (y - 20) < 256;
      EXPECT_EQ(a.at(y, x) & 7, x < 6 || nearSingular ? 0 : 3) << y << "," << x;
    }
}

TEST_F(ExtraSmoothing, PassCountFromTheUnreliability) {
  // A uniform image has no measurable flow: unreliability 255, limited to
  // high = 30, so u' = 10 and 4 * 10 / 10 = 4 passes.
  Raster flat(w, h, 90);
  planExtraSmoothing(w, h, flat.image(), b.image(), a.image(), *fs, 5, 30, 20, 0, 4);
  EXPECT_EQ(a.at(15, 15) & 7, 4);
  // The flat image has no measurable flow, so 127 is written into the orientation bits of b.
  EXPECT_EQ(b.at(15, 15) & 127, 127);
  // The counter has three bits; an empty unreliability range adds nothing.
  planExtraSmoothing(w, h, flat.image(), b.image(), a.image(), *fs, 5, 30, 20, 6, 4);
  EXPECT_EQ(a.at(15, 15) & 7, 7);
  planExtraSmoothing(w, h, flat.image(), b.image(), a.image(), *fs, 5, 20, 20, 2, 4);
  EXPECT_EQ(a.at(15, 15) & 7, 2);
}

// Each run applies orientedSmooth to a pixel once per unit of its counter and leaves the counter
// at 0, so a returns to 0xa8 everywhere. The orientations (x * 7 + y) % 120 are all measured.
TEST_F(ExtraSmoothing, RunSmoothsEachPixelItsCounterTimes) {
  // Counter 1 everywhere is one plain oriented smoothing.
  for (uint8_t& v : a.pixels) v = 0xa9;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.at(y, x) = static_cast<uint8_t>((x * 7 + y) % 120);
  Raster expected(image);
  orientedSmooth(w, h, expected.image(), b.image());
  runExtraSmoothing(w, h, image.image(), b.image(), a.image());
  EXPECT_EQ(image.pixels, expected.pixels);
  EXPECT_EQ(a.count(0xa8), w * h);

  // Counter 2 on one pixel, 0 elsewhere: only that pixel changes.
  Raster second = randomImage(w, h, 8);
  const Raster before(second);
  a.at(12, 13) = 0xaa;
  runExtraSmoothing(w, h, second.image(), b.image(), a.image());
  EXPECT_EQ(a.at(12, 13), 0xa8);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y != 12 || x != 13) {
        ASSERT_EQ(second.at(y, x), before.at(y, x));
      }
}

}  // namespace
}  // namespace tamsek

/*
 * Tests the orientation stage at two scales. At the small scale, estimateOrientation turns four
 * directional sums into an orientation in units of 0..119, with 0 horizontal and 60 vertical, or
 * 127 when it cannot measure one, plus an unreliability from 0 to 255. At the image scale,
 * blockOrientation and pixelOrientation are run on stripes and on a flat grey image.
 * validateBlocks is then checked against hand-made unreliability maps. Those tests expect a block
 * to keep its value only when at least five blocks in its clipped 3 x 3 neighbourhood have
 * unreliability strictly below the level; any other block becomes kInvalidBlock.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "extract/orientation.h"
#include "extract/tests/grid.h"

namespace tamsek {
namespace {

// Each case pins both outputs exactly. A floor of -1 never limits the result, so only the last two
// cases test the floor.
TEST(FourDirectionEstimator, KnownFields) {
  // d holds the four directional sums in the order estimateOrientation takes them. floor is the
  // contrast floor, and the last field labels a failing case.
  const struct {
    int64_t d[4];
    int64_t floor;
    int orientation, unreliability;
    const char* what;
  } cases[] = {
      {{0, 0, 0, 0}, -1, 127, 255, "no change at all"},
      {{90, 90, 90, 90}, -1, 127, 255, "the same change everywhere"},
      // Constant along rows: pair k = 3, t = 15, 105 + 15 = 120 becomes 0.
      {{0, 71, 100, 71}, -1, 0, 0, "horizontal ridges"},
      // Constant along columns: pair k = 1, t = 15.
      {{100, 71, 0, 71}, -1, 60, 0, "vertical ridges"},
      {{71, 0, 71, 100}, -1, 30, 0, "ridges along 45 degrees"},
      {{71, 100, 71, 0}, -1, 90, 0, "ridges along 135 degrees"},
      {{0, 71, 100, 71}, 100, 0, 255, "largest sum at the floor"},
      {{0, 71, 100, 71}, 99, 0, 0, "largest sum above the floor"},
  };
  // With floor 100 the largest sum, 100, does not exceed it, so the result is 255. With floor 99
  // it does, so the same sums give unreliability 0.
  for (const auto& c : cases) {
    const OrientationEstimate e = estimateOrientation(c.d[0], c.d[1], c.d[2], c.d[3], c.floor);
    EXPECT_EQ(e.orientation, c.orientation) << c.what;
    EXPECT_EQ(e.unreliability, c.unreliability) << c.what;
  }
  // Between two directions the estimate interpolates and gets less reliable.
  const OrientationEstimate mixed = estimateOrientation(40, 20, 60, 80, -1);
  EXPECT_GT(mixed.unreliability, 0);
  EXPECT_LT(mixed.unreliability, 255);
}

// The fixed seed makes a failure reproducible. The scales reach 2^36 to drive large sums through
// the arithmetic.
TEST(FourDirectionEstimator, StaysInRangeForAnySums) {
  std::mt19937_64 rng(11);
  for (int64_t scale : {int64_t{3}, int64_t{200}, int64_t{1} << 20, int64_t{1} << 36}) {
    std::uniform_int_distribution<int64_t> v(0, scale);
    for (int i = 0; i < 50000; ++i) {
      const OrientationEstimate e = estimateOrientation(v(rng), v(rng), v(rng), v(rng), -1);
      // A valid orientation is any value from 0 to 119, and 127 is the only other value allowed.
      ASSERT_TRUE((e.orientation >= 0 && e.orientation < 120) || e.orientation == 127) << e.orientation;
      ASSERT_GE(e.unreliability, 0);
      ASSERT_LE(e.unreliability, 255);
    }
  }
}

// Stripes of period 8 whose grey value is constant along `orientation`
// (0 horizontal, 60 vertical).
Grid stripes(int w, int h, bool horizontal) {
  // One period of the profile reads 40, 70, 100, 130, 250, 220, 190, 160. It repeats every 8
  // pixels across the stripes and is constant along them.
  Grid g(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int t = (horizontal ? y : x) % 8;
      g.at(y, x) = static_cast<uint8_t>(t < 4 ? 40 + 30 * t : 250 - 30 * (t - 4));
    }
  return g;
}

TEST(OrientationFields, StripesGiveTheirOrientation) {
  for (bool horizontal : {true, false}) {
    const int want = horizontal ? 0 : 60;
    // A 64 x 48 image holds 4 x 3 blocks of 16 pixels, which matches the 12-entry maps below.
    Grid a = stripes(64, 48, horizontal), b(64, 48);
    std::vector<uint8_t> om(4 * 3), um(om.size());
    blockOrientation(64, 48, a.rows(), 4, 3, om.data(), um.data(), 17);
    for (size_t k = 0; k < om.size(); ++k) {
      EXPECT_EQ(om[k], want) << "block " << k;
      EXPECT_LT(um[k], 20) << "block " << k;
    }
    // pixelOrientation writes its orientation into b and overwrites the source grid a. The loop
    // after the next one reads a back as a per-pixel unreliability.
    pixelOrientation(64, 48, a.rows(), b.rows(), 12, 12, 19, false);
    // A 2-pixel margin is left out of the orientation check.
    for (int y = 2; y < 46; ++y)
      for (int x = 2; x < 62; ++x) ASSERT_EQ(b.at(y, x), want) << y << "," << x;
    // Where the window is whole, the contrast clears the floor and the flow is clear.
    for (int y = 12; y < 36; ++y)
      for (int x = 12; x < 52; ++x) ASSERT_EQ(a.at(y, x), 0) << y << "," << x;
  }
}

// A flat image has no gradient, so every block and pixel should come out unmeasured and fully
// unreliable.
TEST(OrientationFields, UniformImageIsUnmeasurableEverywhere) {
  Grid a(48, 40, 128), b(48, 40);
  std::vector<uint8_t> om(3 * 2), um(om.size());
  blockOrientation(48, 40, a.rows(), 3, 2, om.data(), um.data(), 17);
  for (size_t k = 0; k < om.size(); ++k) {
    EXPECT_EQ(om[k], kUnmeasured);
    EXPECT_EQ(um[k], 255);
  }
  // Both variants are run. The squared one uses a second window of 20 instead of 12.
  for (bool squared : {false, true}) {
    // Each pass needs a fresh grey image because pixelOrientation overwrites its source.
    Grid a2(48, 40, 128);
    pixelOrientation(48, 40, a2.rows(), b.rows(), 12, squared ? 20 : 12, 19, squared);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) {
        ASSERT_EQ(b.at(y, x), kUnmeasured);
        ASSERT_EQ(a2.at(y, x), 255);
      }
  }
}

TEST(OrientationFields, ValidationNeedsFiveReliableNeighbours) {
  // 4 x 3 grid; 0 = reliable, 255 = unreliable.
  const uint8_t unreliability[12] = {
      0,   0,   255, 255,  //
      0,   0,   255, 255,  //
      255, 255, 255, 0,
  };
  // The 127 entry is there to show that validation turns an unmeasured block into kInvalidBlock
  // like any other value.
  uint8_t map[12] = {10, 20, 30, 40, 50, 127, 70, 80, 90, 100, 110, 119};
  validateBlocks(4, 3, map, unreliability, 207);
  // Reliable counts: (0,0) 4 -> invalid although reliable itself; (1,1) 4;
  // nothing reaches 5 in this grid.
  for (uint8_t v : map) EXPECT_EQ(v, kInvalidBlock);

  // In row order the map is 0 0 0 / 0 255 0 / 255 255 255. Block (0,1) has a clipped neighbourhood
  // of the top two rows, which gives 5 reliable blocks, so its 2 survives.
  const uint8_t mostlyReliable[9] = {0, 0, 0, 0, 255, 0, 255, 255, 255};
  uint8_t map2[9] = {1, 2, 3, 4, 127, 6, 7, 8, 9};
  validateBlocks(3, 3, map2, mostlyReliable, 207);
  // Centre: 5 reliable of 9 -> kept, and 127 stays 127. Corners (0,0): 3 of 4.
  const uint8_t want[9] = {255, 2, 255, 255, 127, 255, 255, 255, 255};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(map2[k], want[k]) << k;
}

// Validation counts only blocks strictly below the level. A level of 207 excludes 207 and admits
// 206.
TEST(OrientationFields, ValidationThresholdIsStrict) {
  const uint8_t atLevel[9] = {207, 207, 207, 207, 207, 207, 207, 207, 207};
  const uint8_t below[9] = {206, 206, 206, 206, 206, 206, 206, 206, 206};
  uint8_t a[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5}, b[9] = {5, 5, 5, 5, 5, 5, 5, 5, 5};
  validateBlocks(3, 3, a, atLevel, 207);
  validateBlocks(3, 3, b, below, 207);
  EXPECT_EQ(a[4], kInvalidBlock);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(b[0], kInvalidBlock);  // corner: 4 blocks in its clipped neighbourhood
}

}  // namespace
}  // namespace tamsek

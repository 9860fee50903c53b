/*
 * Tests for the table of 120 oriented smoothing kernels and for orientedSmooth, which applies
 * them. Each kernel stores only the taps in the half-plane dy < 0, or dy = 0 with dx < 0; each tap
 * stands for itself and its mirrored partner, so a kernel's total is centre plus twice the tap
 * weights. The table is checked for its shape, its mirror symmetries, fixed reference rows and a
 * sampling rule; the filter is checked on constant, striped, impulse and unmeasured inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <map>
#include <random>
#include <utility>

#include "extract/enhance.h"
#include "extract/tests/raster.h"

namespace tamsek {
namespace {

using testing::Raster;
using TapMap = std::map<std::pair<int, int>, int>;

// Maps an offset to the stored half, e.g. (1, 2) becomes (-1, -2) while (0, -3) stays.
std::pair<int, int> storedHalf(int dy, int dx) {
  return dy < 0 || (dy == 0 && dx < 0) ? std::pair{dy, dx} : std::pair{-dy, -dx};
}

// Weights are summed by position, so a repeated tap collapses into one key; the shape test relies
// on this to find duplicates.
TapMap taps(int o) {
  TapMap m;
  const SmoothingKernel& k = kSmoothingKernels[o];
  for (int t = 0; t < k.count; ++t) m[{k.taps[t].dy, k.taps[t].dx}] += k.taps[t].weight;
  return m;
}

// Each kernel has between 5 and kMaxKernelTaps taps, lies in the stored half, stays within
// kKernelReach, has positive weights and sums to kSmoothingTotal.
TEST(SmoothingKernels, EveryKernelIsWellFormed) {
  for (int o = 0; o < 120; ++o) {
    const SmoothingKernel& k = kSmoothingKernels[o];
    ASSERT_GE(k.count, 5) << o;
    ASSERT_LE(k.count, kMaxKernelTaps) << o;
    int64_t total = k.centre;
    for (int t = 0; t < k.count; ++t) {
      const KernelTap& tap = k.taps[t];
      EXPECT_TRUE(tap.dy < 0 || (tap.dy == 0 && tap.dx < 0)) << o;
      EXPECT_LE(std::max(std::abs(tap.dy), std::abs(tap.dx)), kKernelReach) << o;
      EXPECT_GT(tap.weight, 0) << o;
      total += 2 * tap.weight;
    }
    EXPECT_EQ(total, kSmoothingTotal) << o;
    EXPECT_EQ(taps(o).size(), static_cast<size_t>(k.count)) << "duplicate tap at " << o;
  }
}

// Kernel 60 - o equals kernel o with dy and dx exchanged, and kernel 120 - o equals kernel o with
// dx negated. storedHalf folds mirrored offsets back into the stored half, e.g. negating dx of (0,
// -1) gives (0, 1), stored as (0, -1).
TEST(SmoothingKernels, MirrorSymmetriesHoldForTheWholeTable) {
  for (int o = 0; o <= 60; ++o) {
    // 60 - o: dy and dx exchanged.
    TapMap swapped;
    for (auto [pos, w] : taps(o)) swapped[storedHalf(pos.second, pos.first)] = w;
    EXPECT_EQ(taps(60 - o), swapped) << o;
    EXPECT_EQ(kSmoothingKernels[60 - o].centre, kSmoothingKernels[o].centre) << o;
  }
  for (int o = 1; o < 120; ++o) {
    // 120 - o: dx negated.
    TapMap negated;
    for (auto [pos, w] : taps(o)) negated[storedHalf(pos.first, -pos.second)] = w;
    EXPECT_EQ(taps(120 - o), negated) << o;
    EXPECT_EQ(kSmoothingKernels[120 - o].centre, kSmoothingKernels[o].centre) << o;
  }
}

TEST(SmoothingKernels, ReferenceRowsAreKept) {
  EXPECT_EQ(kSmoothingKernels[0].centre, 10201);
  EXPECT_EQ(taps(0), (TapMap{{{0, -1}, 10201}, {{0, -2}, 10201}, {{0, -3}, 10201},
                             {{0, -4}, 10201}, {{0, -5}, 10201}}));
  EXPECT_EQ(kSmoothingKernels[1].centre, 10139);
  EXPECT_EQ(taps(1).at({-1, -5}), 1317);
  EXPECT_EQ(taps(1).at({0, -6}), 24);
  EXPECT_EQ(kSmoothingKernels[15].centre, 9523);
  EXPECT_EQ(taps(15).at({-2, -4}), 7120);
  EXPECT_EQ(taps(15).at({-3, -5}), 64);
  EXPECT_EQ(kSmoothingKernels[30].centre, 9343);
  EXPECT_EQ(taps(30).at({-4, -4}), 3106);
  EXPECT_EQ(taps(30).at({-3, -3}), 9242);
}

// The sampling rule: points of a 101 x 101 grid per pixel inside the 1 x 11
// rectangle along o (edge included).
TapMap sampledTaps(int o) {
  // The angle is o * 1.5 degrees. px * c + py * s is the distance along the orientation and py * c
  // - px * s the distance across it. Each stored-half pixel counts its 101 x 101 sub-points inside
  // half-length 5.5 and half-width 0.5, with 1e-9 letting edge points in. A fully covered pixel
  // scores 10201, as in kernel 0.
  const double th = o * 1.5 * std::numbers::pi / 180.0, c = std::cos(th), s = std::sin(th);
  TapMap m;
  for (int dy = -6; dy <= 0; ++dy)
    for (int dx = -6; dx <= 6; ++dx) {
      if (dy == 0 && dx >= 0) continue;
      int n = 0;
      for (int ky = 0; ky < 101; ++ky)
        for (int kx = 0; kx < 101; ++kx) {
          const double py = dy + (ky + 0.5) / 101 - 0.5, px = dx + (kx + 0.5) / 101 - 0.5;
          n += std::fabs(px * c + py * s) <= 5.5 + 1e-9 && std::fabs(py * c - px * s) <= 0.5 + 1e-9;
        }
      if (n) m[{dy, dx}] = n;
    }
  return m;
}

// The sampled orientations must match the rule exactly; the reference rows need only the same
// positions and weights within 100.
TEST(SmoothingKernels, OtherOrientationsFollowTheSamplingRule) {
  for (int o : {2, 7, 14, 16, 20, 29}) EXPECT_EQ(taps(o), sampledTaps(o)) << o;
  // The reference rows share the rule's tap positions.
  for (int o : {1, 15, 30}) {
    const TapMap ref = taps(o), rule = sampledTaps(o);
    ASSERT_EQ(ref.size(), rule.size()) << o;
    for (auto [pos, w] : ref) EXPECT_NEAR(w, rule.at(pos), 100) << o;
  }
}

// Weights are normalised, so a constant image stays constant for every measured orientation, for
// 127 and with the background bit set.
TEST(OrientedSmooth, ConstantImageStaysConstantEverywhere) {
  std::mt19937 rng(7);
  Raster image(40, 31, 137), b(40, 31);
  for (uint8_t& v : b.pixels) {
    const int r = static_cast<int>(rng() % 130);
    v = static_cast<uint8_t>((r >= 120 ? 127 : r) | (rng() % 2 ? 0x80 : 0));
  }
  orientedSmooth(image.w, image.h, image.image(), b.image());
  EXPECT_EQ(image.count(137), image.w * image.h);
}

// Orientation 0 smooths along horizontal stripes and leaves them exact; 60 smooths across them, so
// interior pixels in column 15 fall strictly between the two stripe values.
TEST(OrientedSmooth, SmoothsAlongTheOrientationOnly) {
  // Horizontal stripes: smoothing along 0 (horizontal) keeps them, border
  // included; smoothing along 60 (vertical) blurs them.
  Raster along(30, 30), across(30, 30), horizontal(30, 30, 0), vertical(30, 30, 60);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) along.at(y, x) = across.at(y, x) = (y / 2) % 2 ? 200 : 40;
  const Raster original(along);
  orientedSmooth(30, 30, along.image(), horizontal.image());
  EXPECT_EQ(along.pixels, original.pixels);
  orientedSmooth(30, 30, across.image(), vertical.image());
  for (int y = 6; y < 24; ++y) {
    EXPECT_GT(across.at(y, 15), 40);
    EXPECT_LT(across.at(y, 15), 200);
  }
}

// A lone 255 spreads weight * 255 / kSmoothingTotal onto each tap offset and its mirror, using
// orientation 15's weights; offset (2, -4) is not one of its taps, so it stays 0.
TEST(OrientedSmooth, InteriorWeightsLandOnTheirTaps) {
  Raster image(21, 21, 0), b(21, 21, 15);
  image.at(10, 10) = 255;
  orientedSmooth(21, 21, image.image(), b.image());
  EXPECT_EQ(image.at(10, 10), 9523 * 255 / kSmoothingTotal);
  EXPECT_EQ(image.at(8, 6), 7120 * 255 / kSmoothingTotal);   // tap (-2, -4)
  EXPECT_EQ(image.at(12, 14), 7120 * 255 / kSmoothingTotal);  // and its partner
  EXPECT_EQ(image.at(9, 10), 759 * 255 / kSmoothingTotal);   // tap (-1, 0)
  EXPECT_EQ(image.at(10, 11), 6396 * 255 / kSmoothingTotal);  // partner of (0, -1)
  EXPECT_EQ(image.at(12, 6), 0);
}

// Orientation 127 averages the 3 x 3 window over the pixels inside the image. (0, 0) has 4, giving
// 90 / 4 = 22; (1, 1) and (5, 7) have 9, giving 10; (4, 6) does not reach (6, 6).
TEST(OrientedSmooth, UnmeasuredOrientationTakesTheThreeByThreeMean) {
  Raster image(12, 12, 0), b(12, 12, 127);
  image.at(0, 0) = 90;
  image.at(6, 6) = 90;
  orientedSmooth(12, 12, image.image(), b.image());
  EXPECT_EQ(image.at(0, 0), 90 / 4);  // corner: 4 pixels in the window
  EXPECT_EQ(image.at(1, 1), 90 / 9);
  EXPECT_EQ(image.at(5, 7), 90 / 9);
  EXPECT_EQ(image.at(4, 6), 0);
}

}  // namespace
}  // namespace tamsek

/*
 * Tests singular-point detection on synthetic orientation fields. A core field has orientation phi
 * / 2, where phi is the direction from the centre in units of 0..239, and a delta mirrors it.
 * These fields are sampled at block centres for the block map and at every pixel for the pixel
 * grid. poincareIndex sums the orientation turns around a closed path. findSingularCandidates
 * applies it to rings of blocks and lists candidate blocks with their type. locateSingularPoints
 * groups nearby candidates of one type and places each group on the pixel grid in the FeatureSet,
 * and nearPoint is the strict distance test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/geometry.h"
#include "extract/orientation.h"
#include "extract/singular.h"
#include "extract/tests/grid.h"

namespace tamsek {
namespace {

// A 9 x 9 block grid is 144 pixels wide. kCentre = 4*16 + 8 = 72, the middle of block (4,4).
constexpr int kBlocks = 9, kSide = kBlocks * 16, kCentre = 4 * 16 + 8;

// Orientation of a core (turning with the angle around the centre: theta =
// phi / 2) or, mirrored, of a delta (theta = -phi / 2), at (x, y).
int fieldAt(int x, int y, bool core) {
  const int phi = pointDirection(kCentre, kCentre, x, y);
  // For phi = 60 a core gives 30 and a delta gives (240 - 60) / 2 = 90. The modulo maps phi = 0 to
  // 0 for the delta.
  return core ? phi / 2 : ((240 - phi) % 240) / 2;
}

std::vector<uint8_t> blockField(bool core) {
  std::vector<uint8_t> map(kBlocks * kBlocks);
  for (int j = 0; j < kBlocks; ++j)
    for (int i = 0; i < kBlocks; ++i) map[j * kBlocks + i] = static_cast<uint8_t>(fieldAt(16 * i + 8, 16 * j + 8, core));
  return map;
}

Grid pixelField(bool core) {
  Grid b(kSide, kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) b.at(y, x) = static_cast<uint8_t>(fieldAt(x, y, core));
  return b;
}

std::unique_ptr<FeatureSet> emptyRecord() {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  return f;
}

TEST(PoincareIndex, CoreAndDeltaRings) {
  for (bool core : {true, false}) {
    const std::vector<uint8_t> map = blockField(core);
    auto at = [&](int j, int i) { return map[j * kBlocks + i]; };
    // The eight blocks around (4,4) are listed in order as one closed walk. The 12-ring is the
    // square two blocks out, with its corners left off.
    const uint8_t ring8[8] = {at(3, 3), at(3, 4), at(3, 5), at(4, 5), at(5, 5), at(5, 4), at(5, 3), at(4, 3)};
    const uint8_t ring12[12] = {at(2, 3), at(2, 4), at(2, 5), at(3, 6), at(4, 6), at(5, 6),
                                at(6, 5), at(6, 4), at(6, 3), at(5, 2), at(4, 2), at(3, 2)};
    EXPECT_EQ(poincareIndex(8, ring8), core ? 1 : -1);
    EXPECT_EQ(poincareIndex(12, ring12), core ? 1 : -1);
  }
}

TEST(PoincareIndex, SmallPaths) {
  const uint8_t flat[4] = {10, 12, 11, 9};
  EXPECT_EQ(poincareIndex(4, flat), 0);
  // Each step is +30, and the closing step from 90 back to 0 is also +30 modulo 120. That totals
  // 120, one half turn, so the index is 1.
  const uint8_t turn[4] = {0, 30, 60, 90};  // a half turn around the path
  EXPECT_EQ(poincareIndex(4, turn), 1);
  const uint8_t back[4] = {90, 60, 30, 0};
  EXPECT_EQ(poincareIndex(4, back), -1);
  const uint8_t twice[8] = {0, 30, 60, 90, 0, 30, 60, 90};  // two half turns
  EXPECT_EQ(poincareIndex(8, twice), 2);
  // Either step is exactly 60, half of 120, and the test expects such ties to add no turn.
  const uint8_t ambiguous[2] = {0, 60};  // a quarter turn either way
  EXPECT_EQ(poincareIndex(2, ambiguous), 0);
  // An empty path yields 0 without reading the pointer.
  EXPECT_EQ(poincareIndex(0, nullptr), 0);
}

TEST(SingularCandidates, CoreFieldAndItsMirror) {
  for (bool core : {true, false}) {
    const std::vector<uint8_t> map = blockField(core);
    SingularCandidates c;
    findSingularCandidates(kBlocks, kBlocks, map.data(), c);
    ASSERT_GE(c.count, 1);
    bool centre = false;
    for (int k = 0; k < c.count; ++k) {
      EXPECT_EQ(c.type[k], core ? 1 : -1);
      // Candidates may spread to the blocks next to the centre, but one must be the centre block
      // itself.
      EXPECT_TRUE(c.x[k] >= 3 && c.x[k] <= 5 && c.y[k] >= 3 && c.y[k] <= 5);
      centre = centre || (c.x[k] == 4 && c.y[k] == 4);
    }
    EXPECT_TRUE(centre);
  }
}

TEST(SingularCandidates, InvalidBlockOnEitherRingBlocksTheCandidate) {
  for (int ring : {8, 12}) {
    std::vector<uint8_t> map = blockField(true);
    // Block (row 5, column 4) lies on the 8-ring around (4,4), and block (row 6, column 4) lies on
    // its 12-ring.
    map[(ring == 8 ? 5 : 6) * kBlocks + 4] = kInvalidBlock;
    SingularCandidates c;
    findSingularCandidates(kBlocks, kBlocks, map.data(), c);
    for (int k = 0; k < c.count; ++k) EXPECT_FALSE(c.x[k] == 4 && c.y[k] == 4) << "ring " << ring;
  }
  // Blocks nearer than two blocks to the grid edge are never tested.
  std::vector<uint8_t> small(4 * 4, 30);
  SingularCandidates c;
  findSingularCandidates(4, 4, small.data(), c);
  EXPECT_EQ(c.count, 0);
}

TEST(SingularCandidates, ListStopsAt64) {
  // A core in every 5 x 5 cell of a 50 x 50 grid: 100 cores, 64 kept in row order.
  const int bw = 50, bh = 50;
  std::vector<uint8_t> map(bw * bh);
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i)
      map[j * bw + i] = static_cast<uint8_t>(pointDirection((i / 5) * 5 + 2, (j / 5) * 5 + 2, i, j) / 2);
  SingularCandidates c;
  findSingularCandidates(bw, bh, map.data(), c);
  ASSERT_EQ(c.count, kMaxSingularCandidates);
  for (int k = 1; k < c.count; ++k)
    EXPECT_TRUE(c.y[k] > c.y[k - 1] || (c.y[k] == c.y[k - 1] && c.x[k] > c.x[k - 1]));
  EXPECT_EQ(c.x[0], 2);
  EXPECT_EQ(c.y[0], 2);
  EXPECT_EQ(c.type[0], 1);
}

TEST(SingularPoints, CoreAndDeltaFieldsArePlacedAtTheCentre) {
  for (bool core : {true, false}) {
    const std::vector<uint8_t> map = blockField(core);
    const Grid b = pixelField(core);
    SingularCandidates c;
    findSingularCandidates(kBlocks, kBlocks, map.data(), c);
    auto f = emptyRecord();
    locateSingularPoints(kSide, kSide, b.rowPtrs.data(), c, *f);
    ASSERT_EQ(f->singularCount, 1);
    EXPECT_EQ(f->singularType[0], core ? 1 : -1);
    EXPECT_LE(std::abs(f->singularX[0] - kCentre), 2);
    EXPECT_LE(std::abs(f->singularY[0] - kCentre), 2);
    if (core) {
      // theta = phi / 2 runs radially only along phi = 0: the core points along +x.
      const int d = f->singularDirection[0];
      EXPECT_TRUE(d <= 6 || d >= 234) << d;
    }
  }
}

// The count is preset to 9 to show that locateSingularPoints resets it rather than appends.
TEST(SingularPoints, GroupsOfMixedTypeYieldNothing) {
  const Grid b = pixelField(true);
  SingularCandidates c;
  c.count = 2;
  c.x[0] = 4, c.y[0] = 4, c.type[0] = 1;
  c.x[1] = 5, c.y[1] = 5, c.type[1] = -1;
  auto f = emptyRecord();
  f->singularCount = 9;
  locateSingularPoints(kSide, kSide, b.rowPtrs.data(), c, *f);
  EXPECT_EQ(f->singularCount, 0);
}

TEST(SingularPoints, BlocksTwoApartFormSeparateGroups) {
  const Grid b = pixelField(true);
  SingularCandidates c;
  c.count = 3;
  c.x[0] = 2, c.y[0] = 4, c.type[0] = 1;
  c.x[1] = 6, c.y[1] = 4, c.type[1] = -1;
  // Under nearPoint's strict rule, (2,4) and (4,4) are 2 blocks apart, squared 4, which is not
  // below 4, so each candidate stays its own group.
  c.x[2] = 4, c.y[2] = 4, c.type[2] = 2;  // squared distance 4 from both: not near
  auto f = emptyRecord();
  locateSingularPoints(kSide, kSide, b.rowPtrs.data(), c, *f);
  ASSERT_EQ(f->singularCount, 3);
  EXPECT_EQ(f->singularType[0], 1);
  EXPECT_EQ(f->singularType[1], -1);
  EXPECT_EQ(f->singularType[2], 2);

  // A chain joins through neighbours found in later sweeps.
  c.count = 3;
  c.x[0] = 2, c.y[0] = 2, c.type[0] = 1;
  c.x[1] = 4, c.y[1] = 4, c.type[1] = 1;
  c.x[2] = 3, c.y[2] = 3, c.type[2] = 1;
  locateSingularPoints(kSide, kSide, b.rowPtrs.data(), c, *f);
  EXPECT_EQ(f->singularCount, 1);
}

TEST(SingularPoints, FirstFoundWinsAndUnmeasuredPixelsCount) {
  // No measurable orientation: every disorder is 0, so the first pixel of the
  // first member stays the position. Each walk then adds f(|127 - a'|), which
  // is -7 along the horizontal (a' = 0), first met at the ring pixel to the left.
  const Grid b(kSide, kSide, kUnmeasured);
  SingularCandidates c;
  c.count = 2;
  // The first member is block (4,5), whose top-left pixel is (64, 80), the position expected
  // below.
  c.x[0] = 4, c.y[0] = 5, c.type[0] = 1;
  c.x[1] = 3, c.y[1] = 5, c.type[1] = 1;
  auto f = emptyRecord();
  locateSingularPoints(kSide, kSide, b.rowPtrs.data(), c, *f);
  ASSERT_EQ(f->singularCount, 1);
  EXPECT_EQ(f->singularX[0], 64);
  EXPECT_EQ(f->singularY[0], 80);
  EXPECT_EQ(f->singularDirection[0], 120);
}

TEST(SingularPoints, StayAtLeast16PixelsInside) {
  std::mt19937 rng(21);
  for (int round = 0; round < 20; ++round) {
    // Grids are 5 to 10 blocks on a side, with 0 to 15 leftover pixels beyond the last whole
    // block.
    const int bw = 5 + static_cast<int>(rng() % 6), bh = 5 + static_cast<int>(rng() % 6);
    const int w = bw * 16 + static_cast<int>(rng() % 16), h = bh * 16 + static_cast<int>(rng() % 16);
    Grid b(w, h);
    // About a quarter of the pixels are unmeasured, and the rest get random orientations.
    for (auto& v : b.px) v = static_cast<uint8_t>(rng() % 4 == 0 ? kUnmeasured : rng() % 120);
    SingularCandidates c;
    c.count = 0;
    // Candidates come only from blocks 2 to size - 3, the same range findSingularCandidates tests.
    for (int j = 2; j <= bh - 3; ++j)
      for (int i = 2; i <= bw - 3; ++i)
        if (rng() % 3 == 0 && c.count < kMaxSingularCandidates) {
          c.x[c.count] = i;
          c.y[c.count] = j;
          c.type[c.count] = 1;
          ++c.count;
        }
    auto f = emptyRecord();
    locateSingularPoints(w, h, b.rowPtrs.data(), c, *f);
    for (int k = 0; k < f->singularCount; ++k) {
      EXPECT_GE(f->singularX[k], 16);
      EXPECT_GE(f->singularY[k], 16);
      EXPECT_LE(f->singularX[k], w - 17);
      EXPECT_LE(f->singularY[k], h - 17);
      EXPECT_GE(f->singularDirection[k], 0);
      EXPECT_LT(f->singularDirection[k], 240);
    }
  }
}

TEST(SingularPoints, NearPointIsStrict) {
  // nearPoint is true when some listed point lies at squared distance below r * r. With no points
  // it is always false.
  const int32_t xs[2] = {10, 40}, ys[2] = {10, 40};
  EXPECT_TRUE(nearPoint(2, xs, ys, 11, 11, 2));   // squared distance 2
  EXPECT_FALSE(nearPoint(2, xs, ys, 12, 10, 2));  // 4 is not below 4
  // 15 squared is 225, below 256, while 16 squared equals 256 and is not below it.
  EXPECT_TRUE(nearPoint(2, xs, ys, 40 + 15, 40, 16));
  EXPECT_FALSE(nearPoint(2, xs, ys, 40 + 16, 40, 16));
  EXPECT_FALSE(nearPoint(0, xs, ys, 10, 10, 16));
}

}  // namespace
}  // namespace tamsek

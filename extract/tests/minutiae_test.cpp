/*
 * Tests for minutia work on a one-pixel skeleton a (0 = ridge, 255 = not), with orientations in b
 * (7 bits plus the 0x80 background bit). They cover crossing numbers, the traced directions of
 * endings and bifurcations, orientation variation, detection and filtering. Filters reject a
 * minutia by writing a kReject code into its direction; compactMinutiae then drops those entries.
 * Tests build their minutia lists by hand with addMinutia, or in detection order with orderedSet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "extract/minutiae.h"
#include "extract/skeleton.h"
#include "extract/tests/raster.h"

namespace tamsek {
namespace {

using testing::Raster;

std::unique_ptr<FeatureSet> emptySet() {
  auto fs = std::make_unique<FeatureSet>();
  clearFeatureSet(*fs);
  return fs;
}

// Each minutia's variation is set to its insertion index, so tests can see which entries survive
// compaction and that their fields move together.
void addMinutia(FeatureSet& fs, int x, int y, int direction, int type = 0) {
  const int i = fs.minutiaCount++;
  fs.x[i] = x;
  fs.y[i] = y;
  fs.direction[i] = direction;
  fs.type[i] = type;
  fs.variation[i] = i;
}

// (1, 1) has only its east neighbour black, giving one crossing. (3, 7) has four black diagonal
// neighbours separated by white, giving 4. In the second image (2, 2) has black NW, NE and S
// neighbours, giving 3.
TEST(CrossingNumber, CountsWhiteToBlackSteps) {
  Raster a = Raster::fromText({
      "...........",
      ".###.......",
      "........#..",
      "..#....#...",
      "........#..",
      "...........",
  });
  a.at(2, 6) = a.at(4, 6) = 0;
  EXPECT_EQ(crossingNumber(a.image(), 1, 1), 1);   // line end
  EXPECT_EQ(crossingNumber(a.image(), 1, 2), 2);   // inside a line
  EXPECT_EQ(crossingNumber(a.image(), 3, 2), 0);   // isolated
  EXPECT_EQ(crossingNumber(a.image(), 3, 7), 4);   // crossing
  EXPECT_EQ(crossingNumber(a.image(), 2, 1), -1);  // white
  Raster y = Raster::fromText({
      "#...#",
      ".#.#.",
      "..#..",
      "..#..",
      ".....",
  });
  EXPECT_EQ(crossingNumber(y.image(), 2, 2), 3);  // bifurcation
}

// All of b is 0, so every pixel is foreground with orientation 0.
struct Skeleton : ::testing::Test {
  Raster a{60, 60, 255};
  Raster b{60, 60, 0};  // all foreground, orientation 0
};

// Arguments are (y, x). Directions here put right at 0, down at 60 and left at 120. A segment of
// 11 pixels is too short to trace and gives kRejectUnmeasurable; tracing must leave a unchanged.
TEST_F(Skeleton, EndingDirectionPointsIntoTheRidge) {
  a.segment(10, 20, 45, 20);  // ending at x = 10, ridge to the right
  a.segment(40, 5, 40, 15);   // too short: 11 pixels
  a.segment(50, 25, 50, 55);  // ending at y = 25, ridge running down
  const Raster before(a);
  EXPECT_EQ(endingDirection(60, 60, a.image(), 20, 10), 0);
  EXPECT_EQ(endingDirection(60, 60, a.image(), 20, 45), 120);
  EXPECT_EQ(endingDirection(60, 60, a.image(), 25, 50), 60);
  EXPECT_EQ(endingDirection(60, 60, a.image(), 5, 40), kRejectUnmeasurable);
  EXPECT_EQ(a.pixels, before.pixels);
}

// The stem runs left of the fork and the arms open to the right, giving 0.
TEST_F(Skeleton, BifurcationDirectionBisectsTheFork) {
  // Stem to the left, arms up-right and down-right: the fork opens to the right.
  a.segment(5, 30, 30, 30);
  a.segment(30, 30, 55, 5);
  a.segment(30, 30, 55, 55);
  const Raster before(a);
  ASSERT_EQ(crossingNumber(a.image(), 30, 30), 3);
  EXPECT_EQ(bifurcationDirection(60, 60, a.image(), 30, 30), 0);
  EXPECT_EQ(a.pixels, before.pixels);
}

// The 5-pixel stem is too short, so the fork is rejected as kRejectShortBranch.
TEST_F(Skeleton, BifurcationWithAShortBranchIsDropped) {
  a.segment(25, 30, 30, 30);  // 5-pixel stem
  a.segment(30, 30, 55, 5);
  a.segment(30, 30, 55, 55);
  const Raster before(a);
  EXPECT_EQ(bifurcationDirection(60, 60, a.image(), 30, 30), kRejectShortBranch);
  EXPECT_EQ(a.pixels, before.pixels);
}

// The window is 21 x 21 = 441 pixels; row 11 (21 pixels, orientation 127) is skipped, leaving 420.
// Row 10 differs by 60 in 21 pixels, giving 21 * 60 * 255 / (420 * 60) = 12. An unmeasured centre
// gives 0.
TEST(Variation, MeanOrientationDifferenceInTheWindow) {
  Raster b(30, 30, 10);
  EXPECT_EQ(variationAt(30, 30, b.image(), 15, 15, 10), 0);
  for (int x = 0; x < 30; ++x) b.at(10, x) = 0x80 | 70;  // d = 60 (background bit ignored)
  for (int x = 0; x < 30; ++x) b.at(11, x) = 127;        // unmeasured: not counted
  // Window rows 5..25, 21 columns: 21 of 420 counted pixels differ by 60.
  EXPECT_EQ(variationAt(30, 30, b.image(), 15, 15, 10), 21 * 60 * 255 / (420 * 60));
  b.at(15, 15) = 127;
  EXPECT_EQ(variationAt(30, 30, b.image(), 15, 15, 10), 0);
  // Differences above 60 wrap: 115 against 10 is 15.
  Raster c(5, 5, 10);
  c.at(0, 0) = 115;
  // The 5 x 5 image clips the window to 25 pixels. 115 against 10 wraps to 15, giving 15 * 255 /
  // 1500 = 2.
  EXPECT_EQ(variationAt(5, 5, c.image(), 2, 2, 10), 15 * 255 / (25 * 60));
}

// Results come in row order. The background bit at (45, 40) hides the lower ridge's right end,
// leaving 5 minutiae. The upper arm end points down-left (90) and the lower arm end up-left (150);
// variation is 0 because b is uniform.
TEST_F(Skeleton, DetectionFindsEndingsAndBifurcationsInRowOrder) {
  a.segment(5, 30, 30, 30);
  a.segment(30, 30, 55, 5);
  a.segment(30, 30, 55, 55);
  a.segment(10, 45, 40, 45);
  b.at(45, 40) |= 0x80;  // hides the right end of the lower ridge
  auto fs = emptySet();
  detectMinutiae(60, 60, a.image(), b.image(), *fs);
  struct Want {
    int x, y, type, direction;
  } want[] = {{55, 5, 0, 90}, {5, 30, 0, 0}, {30, 30, 1, 0}, {10, 45, 0, 0}, {55, 55, 0, 150}};
  ASSERT_EQ(fs->minutiaCount, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(fs->x[i], want[i].x) << i;
    EXPECT_EQ(fs->y[i], want[i].y) << i;
    EXPECT_EQ(fs->type[i], want[i].type) << i;
    EXPECT_EQ(fs->direction[i], want[i].direction) << i;
    EXPECT_EQ(fs->variation[i], 0) << i;
  }
}

// Each dash is two pixels, each an ending with one black neighbour: 49 dashes and 98 endings per
// row. Entries with kRejectUnmeasurable still count towards the cap of kMaxMinutiae.
TEST(Detection, KeepsAtMost1024) {
  Raster a(200, 200, 255), b(200, 200, 0);
  for (int y = 2; y < 198; y += 2)
    for (int x = 2; x < 196; x += 4) {
      a.at(y, x) = 0;
      a.at(y, x + 1) = 0;  // two endings per dash
    }
  auto fs = emptySet();
  detectMinutiae(200, 200, a.image(), b.image(), *fs);
  EXPECT_EQ(fs->minutiaCount, kMaxMinutiae);
  EXPECT_EQ(fs->direction[0], kRejectUnmeasurable);
  // 98 endings per dash row: the 1024th is the 44th of row 22 (the 11th row of dashes).
  EXPECT_EQ(fs->y[kMaxMinutiae - 1], 22);
  EXPECT_EQ(fs->x[kMaxMinutiae - 1], 2 + 21 * 4 + 1);
}

// A minutia list in the order detection leaves it (by y, then x).
std::unique_ptr<FeatureSet> orderedSet(std::vector<std::array<int, 3>> points) {
  // Sorting by y, then x, reproduces the order detection leaves, which the filters expect; each
  // point is {x, y, direction}.
  std::sort(points.begin(), points.end(),
            [](const auto& p, const auto& q) { return std::pair{p[1], p[0]} < std::pair{q[1], q[0]}; });
  auto fs = emptySet();
  for (const auto& p : points) addMinutia(*fs, p[0], p[1], p[2]);
  return fs;
}

// Closer than 14 means a squared distance below 196; a minutia is marked crowded when it has more
// than five such neighbours. The neighbours counted include ones already marked, and a neighbour
// at exactly 14 does not count.
TEST(Filter, CrowdingCountsEveryNeighbourCloserThan14) {
  const int w = 100, h = 100;
  Raster b(w, h, 0);
  // (50, 40) has six others closer than 14 pixels, some of them crowded
  // themselves; (20, 70) has five, and one at exactly 14 pixels.
  auto fs = orderedSet({{50, 40, 0}, {63, 40, 100}, {50, 53, 100}, {41, 49, 100}, {55, 45, 100},
                        {37, 39, 100}, {59, 30, 100}, {20, 70, 0}, {23, 70, 100}, {20, 73, 100},
                        {17, 70, 100}, {20, 67, 100}, {34, 70, 100}, {52, 42, 7}, {49, 39, 7}});
  // The image is null because the patch test is off.
  filterMinutiae(w, h, nullptr, b.image(), *fs, false, false);
  int crowded = 0;
  for (int i = 0; i < fs->minutiaCount; ++i) {
    const int x = fs->x[i], y = fs->y[i];
    int close = 0;
    for (int j = 0; j < fs->minutiaCount; ++j)
      close += j != i && (fs->x[j] - x) * (fs->x[j] - x) + (fs->y[j] - y) * (fs->y[j] - y) < 196;
    EXPECT_EQ(fs->direction[i] == kRejectCrowded, close > 5) << x << "," << y;
    crowded += close > 5;
    if (x == 20 && y == 70) {
      EXPECT_NE(fs->direction[i], kRejectCrowded);
    }
  }
  EXPECT_GE(crowded, 3);
}

// A rejected pair is marked on both entries. Endings 1 apart are removed with directions 120
// apart, but kept at 101 or 139 apart with dx = 1, dy = 0, and kept at distance 2. Type 1 pairs
// are removed at distance 5 and kept at 6, while type 0 at distance 5 is kept.
TEST(Filter, OppositePairs) {
  const int w = 100, h = 100;
  Raster b(w, h, 0);
  struct Case {
    int dx, dy, d1, d2, type;
    bool removed;
  } cases[] = {
      {1, 0, 0, 120, 0, true},    {1, 1, 10, 112, 0, true},   {1, 1, 10, 148, 0, true},
      {1, 0, 0, 101, 0, false},   {1, 0, 0, 139, 0, false},   {2, 0, 0, 120, 0, false},
      {3, 4, 0, 120, 1, true},    {0, 6, 0, 120, 1, false},   {3, 4, 0, 120, 0, false},
      {0, 1, 230, 110, 0, true},
  };
  for (const Case& c : cases) {
    auto fs = emptySet();
    addMinutia(*fs, 50, 50, c.d1, c.type);
    addMinutia(*fs, 50 + c.dx, 50 + c.dy, c.d2, c.type);
    filterMinutiae(w, h, nullptr, b.image(), *fs, true, false);
    const int want = c.removed ? kRejectOppositePair : -1;
    if (c.removed) {
      EXPECT_EQ(fs->direction[0], want) << c.dx << "," << c.dy << " " << c.d1 << "/" << c.d2;
      EXPECT_EQ(fs->direction[1], want);
    } else {
      EXPECT_EQ(fs->direction[0], c.d1) << c.dx << "," << c.dy << " " << c.d1 << "/" << c.d2;
      EXPECT_EQ(fs->direction[1], c.d2);
    }
    // Without the pair test nothing happens.
    auto off = emptySet();
    addMinutia(*off, 50, 50, c.d1, c.type);
    addMinutia(*off, 50 + c.dx, 50 + c.dy, c.d2, c.type);
    filterMinutiae(w, h, nullptr, b.image(), *off, false, false);
    EXPECT_EQ(off->direction[0], c.d1);
  }
}

// A minutia closer than 10 to any edge is rejected: y = 9 and x = 9 fail, and x = 90 fails because
// 90 + 10 = 100 = w. A background pixel within 10 rows and columns also rejects it: (50, 60)
// reaches b at row 70, column 60, while (50, 59) stops at row 69. Compaction keeps original
// entries 1, 4 and 6 in order.
TEST(Filter, BorderAndBackground) {
  const int w = 100, h = 80;
  Raster b(w, h, 0);
  b.at(70, 60) |= 0x80;
  auto fs = emptySet();
  addMinutia(*fs, 50, 9, 5);    // 9 from the top: removed
  addMinutia(*fs, 50, 10, 5);   // 10: kept
  addMinutia(*fs, 9, 40, 5);
  addMinutia(*fs, 90, 40, 5);   // x + 10 = 100 = w: removed
  addMinutia(*fs, 89, 41, 5);
  addMinutia(*fs, 50, 60, 5);   // window reaches (70, 60): removed
  addMinutia(*fs, 50, 59, 5);
  filterMinutiae(w, h, nullptr, b.image(), *fs, true, false);
  const int want[] = {kRejectBorder, 5, kRejectBorder, kRejectBorder, 5, kRejectBorder, 5};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(fs->direction[i], want[i]) << i;
  }
  compactMinutiae(*fs);
  ASSERT_EQ(fs->minutiaCount, 3);
  EXPECT_EQ(fs->y[0], 10);
  EXPECT_EQ(fs->variation[0], 1);  // fields move together
  EXPECT_EQ(fs->x[1], 89);
  EXPECT_EQ(fs->variation[1], 4);
  EXPECT_EQ(fs->y[2], 59);
  EXPECT_EQ(fs->variation[2], 6);
}

// On horizontal ridges, directions 0 and 120 find contrast and 60 does not; a flat image has none.
// The copy is taken before filtering because filterMinutiae rewrites directions in place, and only
// the run with the patch test on rejects the minutia at direction 60.
TEST(Filter, PatchContrastAcrossTheRidges) {
  const int w = 80, h = 80;
  Raster across(w, h), flat(w, h, 128), b(w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) across.at(y, x) = (y / 4) % 2 ? 220 : 30;  // horizontal ridges
  EXPECT_TRUE(patchHasContrast(w, h, across.image(), 40, 40, 0));     // along the ridges
  EXPECT_TRUE(patchHasContrast(w, h, across.image(), 40, 40, 120));
  EXPECT_FALSE(patchHasContrast(w, h, across.image(), 40, 40, 60));   // across them
  EXPECT_FALSE(patchHasContrast(w, h, flat.image(), 40, 40, 0));

  auto fs = emptySet();
  addMinutia(*fs, 40, 30, 0);
  addMinutia(*fs, 40, 40, 60);
  auto copy = std::make_unique<FeatureSet>(*fs);
  filterMinutiae(w, h, across.image(), b.image(), *fs, false, true);
  EXPECT_EQ(fs->direction[0], 0);
  EXPECT_EQ(fs->direction[1], kRejectPatch);
  filterMinutiae(w, h, across.image(), b.image(), *copy, false, false);
  EXPECT_EQ(copy->direction[1], 60);
}

}  // namespace
}  // namespace tamsek

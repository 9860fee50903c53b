/*
 * Checks the geometry helpers against hand-worked values and floating-point references: table
 * entries, pointDirection in every quadrant, approxHypot and its out-of-range answer, the points
 * lineWalk visits, and allocating, copying and freeing an image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "core/image.h"
#include "core/tables.h"

namespace tamsek {
namespace {

TEST(Tables, ValuesAtChosenIndices) {
  // Entry [0][0] is 60, which is how the zero vector ends up at 180 in pointDirection.
  EXPECT_EQ(kArctangent[0][0], 60);
  EXPECT_EQ(kArctangent[0][5], 0);
  EXPECT_EQ(kArctangent[7][0], 60);
  EXPECT_EQ(kArctangent[1][1], 30);
  EXPECT_EQ(kArctangent[4][3], 35);   // 53.13 degrees
  EXPECT_EQ(kArctangent[1][49], 1);   // 1.17 degrees -> 0.78 -> 1
  EXPECT_EQ(kArctangent[49][1], 59);
  EXPECT_EQ(kSquares[0], 0);
  EXPECT_EQ(kSquares[8192], 67108864);
  EXPECT_EQ(kSine[0], 0);
  EXPECT_EQ(kSine[60], 10000);
  EXPECT_EQ(kSine[20], 5000);  // 30 degrees
  EXPECT_EQ(kSine[180], -10000);
  EXPECT_EQ(kCosine[0], 10000);
  EXPECT_EQ(kCosine[30], 7071);
  EXPECT_EQ(kCosine[120], -10000);
  EXPECT_EQ(kSine[1], 262);  // sin 1.5 degrees
  for (int i = 0; i < 240; ++i) {
    // lround rounds halves away from zero, so each of the 240 entries must match exactly.
    EXPECT_EQ(kSine[i], std::lround(10000 * std::sin(i * 1.5 * std::numbers::pi / 180))) << i;
    EXPECT_EQ(kCosine[i], std::lround(10000 * std::cos(i * 1.5 * std::numbers::pi / 180))) << i;
  }
}

TEST(PointDirection, HandWorkedCases) {
  // Offsets from (5, 7) show that only the difference counts; (3, -4) looks up [4][3] = 35 and,
  // with dy negative, gives 240 - 35 = 205.
  const struct { int dx, dy, dir; } cases[] = {
      {1, 0, 0}, {0, 1, 60}, {-1, 0, 120}, {0, -1, 180}, {1, 1, 30}, {0, 0, 180},
      {3, -4, 205}, {-1, -1, 150}, {-1, 1, 90}, {1, -1, 210}, {100, 0, 0}, {-200, 1, 120},
      {120, 50, 15},  // halved to (60, 25) then (30, 12): atan(12/30) = 21.8 deg -> 14.5 -> 15
  };
  for (const auto& c : cases)
    EXPECT_EQ(pointDirection(5, 7, 5 + c.dx, 7 + c.dy), c.dir) << c.dx << "," << c.dy;
}

TEST(ApproxHypot, OddFloorRootAndLimits) {
  // (8, 6) has root 10, and setting its low bit gives 11; (6000, 6000) sums to 72000000, past
  // 2^26, so it reports 8193.
  const struct { int p, q, r; } cases[] = {
      {3, 4, 5}, {0, 2, 3}, {2, 2, 3}, {1, 1, 1}, {0, 0, 1}, {5000, 5000, 7071},
      {8193, 0, 8193}, {0, 8193, 8193}, {6000, 6000, 8193} /* sum >= 2^26 */, {8, 6, 11},
      {49, 0, 49}, {50, 0, 51}, {150, 0, 151},
  };
  for (const auto& c : cases) EXPECT_EQ(approxHypot(c.p, c.q), c.r) << c.p << "," << c.q;
  // The grid samples p and q below 300 against double sqrt with the low bit forced on.
  for (int p = 0; p < 300; p += 7)
    for (int q = 0; q < 300; q += 11) {
      const int root = static_cast<int>(std::sqrt(double(p * p + q * q)));
      EXPECT_EQ(approxHypot(p, q), root | 1) << p << "," << q;
    }
  EXPECT_EQ(approxHypot3(2, 3, 6), 7);
  // Zero length still reports 1, since the low bit is always set.
  EXPECT_EQ(approxHypot3(0, 0, 0), 1);
  EXPECT_EQ(approxHypot3(1, 2, 2), 3);
  EXPECT_EQ(approxHypot3(2, 4, 4), 7);  // 6 -> 7
  EXPECT_EQ(approxHypot3(0, 0, 8193), 8193);
}

std::vector<std::pair<int, int>> walk(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> v;
  // The visitor returns void, so the walk runs to the end.
  lineWalk(x0, y0, x1, y1, [&](int x, int y) { v.emplace_back(x, y); });
  return v;
}

TEST(LineWalk, HandWorkedLines) {
  using P = std::vector<std::pair<int, int>>;
  // Equal ends return before visiting anything, so even the start is not reported.
  EXPECT_TRUE(walk(3, 3, 3, 3).empty());
  EXPECT_EQ(walk(0, 0, 3, 0), (P{{0, 0}, {1, 0}, {2, 0}}));
  EXPECT_EQ(walk(0, 0, 0, -2), (P{{0, 0}, {0, -1}}));
  // Slope exactly one half: e reaches 50 at the first step, so y moves at once.
  EXPECT_EQ(walk(0, 0, 4, 2), (P{{0, 0}, {1, 1}, {2, 1}, {3, 2}}));
  // Slope minus one half steps the minor coordinate the same way.
  EXPECT_EQ(walk(0, 0, 4, -2), (P{{0, 0}, {1, -1}, {2, -1}, {3, -2}}));
  // Diagonal: |dy| >= |dx| walks along y.
  EXPECT_EQ(walk(0, 0, -3, 3), (P{{0, 0}, {-1, 1}, {-2, 2}}));
  // Truncated slope 33/100: drift over a long line.
  const P third = walk(0, 0, 9, 3);
  // Nine points, since the end (9, 3) itself is excluded.
  ASSERT_EQ(third.size(), 9u);
  EXPECT_EQ(third[2], std::make_pair(2, 1));  // e: 33, 66 -> y 1, e -34
  EXPECT_EQ(third[5], std::make_pair(5, 2));
  EXPECT_EQ(third[8], std::make_pair(8, 3));
}

TEST(LineWalk, VisitorCanStopEarly) {
  int visited = 0;
  // The visitor returns true at x = 3, so x from 0 to 3 is visited.
  lineWalk(0, 0, 10, 0, [&](int x, int) { ++visited; return x == 3; });
  EXPECT_EQ(visited, 4);
}

TEST(Image, AllocCopyFree) {
  Image a = allocImage(5, 3);
  ASSERT_NE(a, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(a[y][x], 0);
  a[2][4] = 9;
  Image b = allocImage(5, 3);
  copyImage(5, 3, a, b);
  EXPECT_EQ(b[2][4], 9);
  freeImage(a, 3);
  freeImage(b, 3);
  // A zero width returns null before anything is allocated.
  EXPECT_EQ(allocImage(0, 3), nullptr);
}

}  // namespace
}  // namespace tamsek

/*
 * Tests the thinning pass. It first checks the deletable-code table against its stated rules. It
 * then runs thin() on small rasters, built from text or filled by loops, and checks four things:
 * thin lines and isolated pixels are left as they are, a two-pixel bar ends one pixel wide, a
 * thick ring keeps one component and its hole with no 2x2 black block, and zero iterations change
 * nothing. Two helpers supply the checks: one counts 8-connected black components by breadth-first
 * search, the other looks for an all-black 2x2 square.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>

#include "extract/tests/raster.h"
#include "extract/thin.h"

namespace tamsek {
namespace {

using testing::Raster;

// Counts 8-connected components of black (0) pixels. Each black pixel not yet seen starts a new
// component, and a breadth-first flood then marks every black pixel reachable through any of the
// eight neighbours, so that no pixel of it is counted again.
int blackComponents(const Raster& r) {
  std::vector<uint8_t> seen(r.pixels.size(), 0);
  int n = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      if (r.at(y, x) != 0 || seen[y * r.w + x]) continue;
      ++n;
      std::queue<std::pair<int, int>> q;
      q.push({y, x});
      seen[y * r.w + x] = 1;
      while (!q.empty()) {
        auto [cy, cx] = q.front();
        q.pop();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int ny = cy + dy, nx = cx + dx;
            if (ny < 0 || nx < 0 || ny >= r.h || nx >= r.w) continue;
            if (r.at(ny, nx) != 0 || seen[ny * r.w + nx]) continue;
            seen[ny * r.w + nx] = 1;
            q.push({ny, nx});
          }
      }
    }
  return n;
}

// True when some 2x2 block is entirely black; the ring test expects thinning to leave no such
// block.
bool hasBlackSquare(const Raster& r) {
  for (int y = 0; y + 1 < r.h; ++y)
    for (int x = 0; x + 1 < r.w; ++x)
      if (!r.at(y, x) && !r.at(y + 1, x) && !r.at(y, x + 1) && !r.at(y + 1, x + 1)) return true;
  return false;
}

TEST(Thinning, DeletableTable) {
  EXPECT_EQ(std::count(kDeletable.begin(), kDeletable.end(), true), 34);
  // Fewer than 3 black neighbours is never deletable (line ends, isolated pixels).
  for (int code = 0; code < 256; ++code)
    if (__builtin_popcount(code) < 3) {
      EXPECT_FALSE(kDeletable[code]) << code;
    }
  // Nor is a pixel with all four direct neighbours black (thinning skips those).
  for (int code = 0; code < 256; ++code)
    if ((code & 0b01010101) == 0b01010101) {
      EXPECT_FALSE(kDeletable[code]) << code;
    }
  EXPECT_TRUE(kDeletable[0b00011100]);   // E, SE, S: an outer corner
  EXPECT_FALSE(kDeletable[0b01000101]);  // N, E, W: would cut a line
  EXPECT_FALSE(kDeletable[0b00010001]);  // N and S: the middle of a line
}

TEST(Thinning, LinesAndIsolatedPixelsSurvive) {
  const std::vector<std::string> lines = {
      "............",
      ".########...",
      "..........#.",
      "..#......#..",
      "........#...",
      "...#...#....",
      "......#.....",
      "............",
  };
  Raster image = Raster::fromText(lines);
  thin(image.w, image.h, image.image(), 12);
  EXPECT_EQ(image.toText(), lines);
}

TEST(Thinning, TwoPixelBarBecomesOneLine) {
  Raster image = Raster::fromText({
      "....................",
      "..################..",
      "..################..",
      "....................",
  });
  thin(image.w, image.h, image.image(), 12);
  // Columns 4..15 leave out two columns at each end of the bar, which spans x = 2..17; in each
  // inner column exactly one of rows 1 and 2 must still be black.
  for (int x = 4; x <= 15; ++x)
    EXPECT_EQ((image.at(1, x) == 0) + (image.at(2, x) == 0), 1) << x;
  EXPECT_EQ(blackComponents(image), 1);
}

TEST(Thinning, ThickShapeKeepsItsConnectivity) {
  Raster image(40, 40, 255);
  for (int y = 5; y < 35; ++y)
    for (int x = 5; x < 35; ++x)
      if ((x - 20) * (x - 20) + (y - 20) * (y - 20) < 100 || (y > 17 && y < 23)) image.at(y, x) = 0;
  image.at(20, 20) = 255;  // a hole keeps a loop
  ASSERT_EQ(blackComponents(image), 1);
  thin(image.w, image.h, image.image(), 12);
  EXPECT_EQ(blackComponents(image), 1);
  EXPECT_FALSE(hasBlackSquare(image));
  EXPECT_EQ(image.at(20, 20), 255);
}

TEST(Thinning, ZeroIterationsChangeNothing) {
  Raster image(12, 12, 255);
  for (int y = 3; y < 9; ++y)
    for (int x = 3; x < 9; ++x) image.at(y, x) = 0;
  const Raster before(image);
  // With zero iterations the loop in thin() never runs, so the pixels must match the copy; a
  // single iteration must already delete pixels of the 6x6 square.
  thin(12, 12, image.image(), 0);
  EXPECT_EQ(image.pixels, before.pixels);
  thin(12, 12, image.image(), 1);
  EXPECT_NE(image.pixels, before.pixels);
}

}  // namespace
}  // namespace tamsek

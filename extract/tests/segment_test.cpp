#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "extract/segment.h"
#include "extract/tests/grid.h"

namespace tamsek {
namespace {

std::unique_ptr<FeatureSet> emptyRecord() {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  return f;
}

bool background(const Grid& b, int y, int x) { return (b.at(y, x) & 0x80) != 0; }

TEST(Segmentation, CornerNeedsASingularPoint) {
  // Everything reliable: with radius 16 a pixel needs more than 544 reliable
  // pixels, and the corner's clipped window holds only 17 x 17 = 289.
  Grid u(100, 90, 10), b(100, 90, 33);
  auto f = emptyRecord();
  EXPECT_EQ(segment(100, 90, b.rows(), u.rows(), *f, 16, 196), 10);
  EXPECT_TRUE(background(b, 0, 0));
  EXPECT_TRUE(background(b, 89, 99));
  EXPECT_FALSE(background(b, 45, 50));
  EXPECT_FALSE(background(b, 0, 50));  // 17 x 33 = 561 > 544
  EXPECT_TRUE(background(b, 0, 7));    // 17 x 24 = 408
  EXPECT_EQ(b.at(45, 50), 33);         // orientation bits kept

  // A singular point keeps pixels within squared distance below 256 in the
  // foreground; these pixels all have too few pixels in their windows.
  Grid b2(100, 90, 33);
  f->singularCount = 1;
  f->singularX[0] = 20;
  f->singularY[0] = 2;
  segment(100, 90, b2.rows(), u.rows(), *f, 16, 196);
  EXPECT_TRUE(background(b2, 0, 0));
  EXPECT_FALSE(background(b2, 0, 5));  // 15^2 + 2^2 = 229
  EXPECT_TRUE(background(b2, 0, 4));   // 16^2 + 2^2 = 260
  EXPECT_TRUE(background(b2, 2, 4));   // 16^2 = 256 is not below
  EXPECT_FALSE(background(b2, 2, 5));  // 225
}

TEST(Segmentation, UniformUnreliabilityGivesNoForeground) {
  Grid u(40, 30, 255), b(40, 30, 127);
  auto f = emptyRecord();
  EXPECT_EQ(segment(40, 30, b.rows(), u.rows(), *f, 16, 196), 255);
  for (uint8_t v : b.px) ASSERT_EQ(v, 0xff);
}

TEST(Segmentation, MeanUnreliabilityOverForeground) {
  // Left half reliable (20), right half not (250): the foreground is the left
  // part with enough reliable pixels around, M their mean.
  Grid u(60, 40), b(60, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) u.at(y, x) = x < 30 ? (x % 2 ? 20 : 30) : 250;
  auto f = emptyRecord();
  const int m = segment(60, 40, b.rows(), u.rows(), *f, 2, 196);
  int64_t sum = 0, n = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      if (!background(b, y, x)) {
        ASSERT_LT(x, 30);
        sum += u.at(y, x);
        ++n;
      }
  ASSERT_GT(n, 0);
  EXPECT_EQ(m, sum / n);
  EXPECT_FALSE(background(b, 20, 29));  // columns 27..31: 3 x 5 = 15 reliable, more than 12
  EXPECT_TRUE(background(b, 20, 30));   // columns 28..32: 10 reliable
}

// Builds B from a picture: '#' foreground, '.' background.
Grid fromPicture(const std::vector<std::string>& rows) {
  Grid b(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) b.at(y, x) = static_cast<uint8_t>((rows[y][x] == '.' ? 0x80 : 0) | ((x + y) % 120));
  return b;
}
std::vector<std::string> toPicture(const Grid& b) {
  std::vector<std::string> rows(static_cast<size_t>(b.h), std::string(static_cast<size_t>(b.w), '#'));
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      if (background(b, y, x)) rows[y][x] = '.';
  return rows;
}

TEST(Segmentation, HoleFillingKeepsBorderConnectedBackground) {
  Grid b = fromPicture({
      "..........",
      ".######...",
      ".#....#.#.",
      ".#.##.#...",
      ".#....##..",
      ".######.#.",
      "......#.#.",
      "..#####.#.",
      "..#...#.#.",
      "..#####...",
  });
  fillBackgroundHoles(b.w, b.h, b.rows());
  const std::vector<std::string> want = {
      "..........",
      ".######...",
      ".######.#.",  // the hole inside the ring is filled
      ".######...",
      ".#######..",  // the pocket at (4, 8) opens to the border
      ".######.#.",
      "......#.#.",
      "..#####.#.",
      "..#####.#.",  // enclosed, filled
      "..#####...",
  };
  EXPECT_EQ(toPicture(b), want);
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) ASSERT_EQ(b.at(y, x) & 0x7f, (x + y) % 120);
}

TEST(Segmentation, HoleFillingIgnoresDiagonalLinks) {
  // The inner background touches the outside only diagonally: it is a hole.
  Grid b = fromPicture({
      "....",
      ".#..",
      "#.#.",
      ".#..",
  });
  fillBackgroundHoles(b.w, b.h, b.rows());
  EXPECT_EQ(toPicture(b), (std::vector<std::string>{"....", ".#..", "###.", ".#.."}));
}

TEST(Segmentation, GrowingAddsFivePixels) {
  Grid b(30, 20, 0x80 | 12);
  b.at(10, 15) = 12;
  b.at(0, 0) = 5;
  dilateForeground(30, 20, b.rows(), 5);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool near = (std::abs(y - 10) <= 5 && std::abs(x - 15) <= 5) || (y <= 5 && x <= 5);
      ASSERT_EQ(!background(b, y, x), near) << y << "," << x;
    }
  EXPECT_EQ(b.at(0, 0), 5);
  EXPECT_EQ(b.at(3, 4), 12);
}

}  // namespace
}  // namespace tamsek

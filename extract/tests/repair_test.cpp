#include <gtest/gtest.h>

#include "extract/repair.h"
#include "extract/skeleton.h"
#include "extract/tests/raster.h"

namespace tamsek {
namespace {

using testing::Raster;

std::string show(const Raster& r) {
  std::string s;
  for (const std::string& line : r.toText()) s += line + "\n";
  return s;
}

struct Repair : ::testing::Test {
  static constexpr int w = 100, h = 80;
  Raster a{w, h, 255};
  Raster b{w, h, 0};
};

TEST_F(Repair, LineClearAndDrawLine) {
  a.segment(20, 10, 20, 30);
  EXPECT_FALSE(lineClear(10, 20, 10, 20, a.image()));  // one point
  EXPECT_FALSE(lineClear(10, 20, 30, 20, a.image()));  // crosses the ridge
  EXPECT_TRUE(lineClear(20, 20, 10, 20, a.image()));   // the start itself does not count
  EXPECT_TRUE(lineClear(10, 20, 20, 20, a.image()));   // nor the end
  drawLine(40, 40, 50, 45, a.image());
  EXPECT_EQ(a.at(40, 40), 0);
  EXPECT_EQ(a.at(45, 50), 0);
  EXPECT_FALSE(lineClear(40, 30, 40, 50, a.image()));
}

TEST_F(Repair, FacingEndingsAcrossAGapAreJoined) {
  a.segment(10, 40, 29, 40);
  a.segment(40, 40, 60, 40);  // 10-pixel gap (x = 30..39)
  bridgeGaps(w, h, a.image(), b.image());
  for (int x = 10; x <= 60; ++x) EXPECT_EQ(a.at(40, x), 0) << x;
  EXPECT_EQ(a.count(0), 51);
}

TEST_F(Repair, GapsThatAreNotBridged) {
  // Offset sideways by 5 over 11 pixels: the line turns by about 16 units.
  a.segment(10, 20, 29, 20);
  a.segment(40, 25, 60, 25);
  // A ridge across the gap.
  a.segment(10, 45, 29, 45);
  a.segment(40, 45, 60, 45);
  a.segment(35, 35, 35, 55);
  // A ridge with only 3 traceable pixels facing a long one.
  a.segment(27, 70, 29, 70);
  a.segment(40, 70, 60, 70);
  // Facing endings in the background.
  const Raster before(a);
  bridgeGaps(w, h, a.image(), b.image());
  EXPECT_EQ(a.pixels, before.pixels) << show(a);

  Raster c(w, h, 255), background(w, h, 0x80);
  c.segment(10, 40, 29, 40);
  c.segment(40, 40, 60, 40);
  const Raster unchanged(c);
  bridgeGaps(w, h, c.image(), background.image());
  EXPECT_EQ(c.pixels, unchanged.pixels);
}

TEST_F(Repair, TraceBranchesRecordsTheThreeArms) {
  a.segment(10, 40, 50, 40);
  a.segment(50, 40, 90, 40);
  a.segment(50, 40, 50, 60);
  const Raster before(a);
  TraceRecord r;
  ASSERT_EQ(traceBranches(w, h, a.image(), 50, 40, r, true), 3);
  EXPECT_EQ(a.pixels, before.pixels);
  for (const BranchTrace& br : r.branch) {
    EXPECT_EQ(br.x[0], 50);
    EXPECT_EQ(br.y[0], 40);
  }
  // E first (trace priority), then S, then W.
  EXPECT_EQ(r.branch[0].direction, 0);
  EXPECT_EQ(r.branch[0].count, 30);
  EXPECT_EQ(r.branch[0].endType, 1);
  EXPECT_EQ(r.branch[1].direction, 60);
  EXPECT_EQ(r.branch[1].count, 21);  // the arm ends at y = 60
  EXPECT_EQ(r.branch[1].endType, 0);
  EXPECT_EQ(r.branch[2].direction, 120);
  EXPECT_EQ(r.difference[0], 60);
  EXPECT_EQ(r.difference[1], 60);
  EXPECT_EQ(r.difference[2], 120);
  EXPECT_EQ(branchShape(r), 1);  // T

  TraceRecord white;
  traceBranches(w, h, a.image(), 50, 40, white, false);
  EXPECT_EQ(a.at(40, 50), 255);
  EXPECT_EQ(a.at(50, 50), 255);
}

TEST(BranchShape, TAndY) {
  TraceRecord r;
  r.branches = 3;
  const struct {
    int d0, d1, d2, shape;
  } cases[] = {{120, 60, 60, 1}, {111, 51, 69, 1}, {110, 60, 60, 2}, {120, 45, 75, 2},
               {94, 31, 92, 2},  {93, 40, 40, -1}, {120, 30, 90, -1}, {255, 255, 255, -1},
               {60, 120, 60, 1}};
  for (const auto& c : cases) {
    r.difference[0] = c.d0;
    r.difference[1] = c.d1;
    r.difference[2] = c.d2;
    EXPECT_EQ(branchShape(r), c.shape) << c.d0 << " " << c.d1 << " " << c.d2;
  }
}

TEST_F(Repair, SmallLoopLosesItsLongerSide) {
  // Ridge from the left to P = (40, 40); two paths to Q = (52, 40): straight
  // and over a square bump; a ridge leaves Q to the right.
  a.segment(10, 40, 40, 40);
  a.segment(40, 40, 52, 40);
  a.segment(40, 40, 40, 34);
  a.segment(40, 34, 52, 34);
  a.segment(52, 34, 52, 40);
  a.segment(52, 40, 85, 40);
  ASSERT_EQ(crossingNumber(a.image(), 40, 40), 3) << show(a);
  ASSERT_EQ(crossingNumber(a.image(), 40, 52), 3);
  repairAt(w, h, a.image(), 40, 40);
  for (int x = 10; x <= 85; ++x) EXPECT_EQ(a.at(40, x), 0) << x;
  EXPECT_EQ(a.at(34, 46), 255) << show(a);
  EXPECT_EQ(a.count(0), 76);
}

TEST_F(Repair, BridgeBetweenTwoYBifurcationsIsRemoved) {
  a.segment(10, 30, 90, 30);
  a.segment(10, 42, 90, 42);
  a.segment(50, 30, 55, 42);  // about 45 units from the ridges: two Y shapes
  ASSERT_EQ(crossingNumber(a.image(), 30, 50), 3) << show(a);
  repairBifurcations(w, h, a.image(), b.image());
  Raster want(w, h, 255);
  want.segment(10, 30, 90, 30);
  want.segment(10, 42, 90, 42);
  EXPECT_EQ(a.pixels, want.pixels) << show(a);
}

TEST_F(Repair, NothingChangesNearTheBorder) {
  // The same bridge 20 pixels from the top edge.
  a.segment(10, 8, 90, 8);
  a.segment(10, 20, 90, 20);
  a.segment(50, 8, 55, 20);
  const Raster before(a);
  repairBifurcations(w, h, a.image(), b.image());
  EXPECT_EQ(a.pixels, before.pixels);
}

TEST_F(Repair, TriangleBecomesThreeLinesFromItsCentre) {
  // P = (40, 40) with a tail to the left; Q1 = (48, 33) and Q2 = (48, 47)
  // with tails to the right; the three sides form a triangle.
  a.segment(10, 40, 40, 40);
  a.segment(40, 40, 48, 33);
  a.segment(40, 40, 48, 47);
  a.segment(48, 33, 48, 47);
  a.segment(48, 33, 85, 20);
  a.segment(48, 47, 85, 60);
  repairAt(w, h, a.image(), 40, 40);
  // Centre ((48 + 48 + 40) / 3, (33 + 47 + 40) / 3) = (45, 40).
  EXPECT_EQ(a.at(40, 45), 0) << show(a);
  EXPECT_EQ(a.at(40, 48), 255);  // middle of the old right side
  EXPECT_EQ(a.at(33, 48), 0);
  EXPECT_EQ(a.at(47, 48), 0);
  EXPECT_EQ(a.at(40, 40), 0);
}

}  // namespace
}  // namespace tamsek

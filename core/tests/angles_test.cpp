// The angle helpers against a direct computation: the shortest way round found
// by trying every whole number of turns, wrap-around by repeated addition.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/angles.h"

namespace tamsek {
namespace {

// The smallest |a - b + k * period| over whole k.
int shortestWayRound(int a, int b, int period) {
  // Trying k from -3 to 3 covers every difference of inputs in 0..period-1 and well beyond.
  int best = std::abs(a - b);
  for (int k = -3; k <= 3; ++k) best = std::min(best, std::abs(a - b + k * period));
  return best;
}

int wrapByAddition(int64_t v, int period) {
  while (v < 0) v += period;
  while (v >= period) v -= period;
  return static_cast<int>(v);
}

TEST(Angles, WrapAgreesWithRepeatedAdditionOverSeveralTurnsBothWays) {
  // The range runs seven steps past three whole turns in each direction, so it covers values
  // several turns out as well as values that are not whole turns.
  for (int v = -3 * kFullTurn - 7; v <= 3 * kFullTurn + 7; ++v) {
    EXPECT_EQ(wrapDirection(v), wrapByAddition(v, kFullTurn)) << v;
    EXPECT_EQ(wrapOrientation(v), wrapByAddition(v, kHalfTurn)) << v;
  }
  // A value beyond the int range, checked the same way.
  EXPECT_EQ(wrapDirection(int64_t{1} << 40), wrapByAddition(int64_t{1} << 40, kFullTurn));
}

TEST(Angles, DistancesAreTheShortestWayRoundForEveryPair) {
  for (int a = 0; a < kFullTurn; ++a) {
    for (int b = 0; b < kFullTurn; ++b) {
      const int d = directionDistance(a, b);
      ASSERT_EQ(d, shortestWayRound(a, b, kFullTurn)) << a << " " << b;
      // Folding the plain absolute difference must give the same distance: |0 - 200| = 200 folds
      // to 40.
      ASSERT_EQ(foldDirection(std::abs(a - b)), d);
      // The signed turn takes b onto a.
      const int s = signedDirectionDifference(a, b);
      ASSERT_EQ(std::abs(s), d) << a << " " << b;
      ASSERT_EQ(wrapDirection(b + s), a) << a << " " << b;
      if (a < kHalfTurn && b < kHalfTurn) {
        const int o = orientationDistance(a, b);
        ASSERT_EQ(o, shortestWayRound(a, b, kHalfTurn)) << a << " " << b;
        const int so = signedOrientationDifference(a, b);
        // With the range closed below and open above, a pair exactly a quarter turn apart must
        // give minus a quarter turn.
        ASSERT_GE(so, -kQuarterTurn);
        ASSERT_LT(so, kQuarterTurn);
        ASSERT_EQ(wrapOrientation(b + so), a) << a << " " << b;
      }
    }
  }
}

TEST(Angles, OppositeAndOrientationOfEveryDirection) {
  for (int a = 0; a < kFullTurn; ++a) {
    EXPECT_EQ(oppositeDirection(a), (a + kHalfTurn) % kFullTurn);
    EXPECT_EQ(directionDistance(a, oppositeDirection(a)), kHalfTurn);
    EXPECT_EQ(orientationOf(a), a % kHalfTurn);
  }
}

TEST(Angles, DegreesBecomeStepsOfOneAndAHalfDegrees) {
  struct Case {
    int degrees;
    int64_t steps;
  };
  // Steps are degrees times two thirds, truncated toward zero: 359 gives 239.33 and so 239, and -4
  // gives -2.67 and so -2.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{90, 60},
                       Case{180, 120}, Case{359, 239}, Case{360, 240}, Case{-3, -2}, Case{-4, -2}}) {
    EXPECT_EQ(stepsFromDegrees(c.degrees), c.steps) << c.degrees;
  }
}

}  // namespace
}  // namespace tamsek

/*
 * Tests mergeEnrollment, which combines exactly three feature samples into one record through a
 * context, and circularMean, which averages directions on a 240-step circle. setParameter(300,
 * threshold, ctx) sets the score that every directed match between samples must reach.
 * mergeEnrollment returns the index of the chosen sample or an error code. On failure the output
 * record stays untouched. Fixtures such as gridPrint, copyOf, addMinutia and emptySet come from
 * match_fixtures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "match/enroll_merge.h"
#include "match/entry_points.h"
#include "match/tests/match_fixtures.h"

namespace tamsek {
namespace {

using namespace tamsek::testing;

TEST(EnrollMerge, CircularMeanOfDirections) {
  struct Case {
    std::vector<int> directions;
    int mean;
  };
  // The expected means follow one rule. When the maximum minus the minimum reaches 120, values of
  // 120 or more are taken 240 lower. The sum is then divided by the count, and a negative mean
  // gets 240 added. {0, 120} gives -120 / 2 = -60, so 180, while {0, 119} is not shifted and gives
  // 59.
  const Case cases[] = {
      {{230, 10}, 0},   {{100, 110}, 105}, {{5, 10, 235}, 3},        {{0, 119}, 59},
      {{0, 120}, 180},  {{239, 1}, 0},     {{200, 210, 220}, 210},
      {{130, 0}, 185},  // spread 130: -110 + 0 = -110, / 2 = -55, + 240
  };
  for (const Case& c : cases) {
    EXPECT_EQ(circularMean(c.directions.data(), static_cast<int>(c.directions.size())), c.mean)
        << c.directions[0] << "," << c.directions[1];
  }
}

TEST(EnrollMerge, WrongCountOrMissingSamplesLeaveTheOutputAlone) {
  auto ctx = newContext();
  auto f = gridPrint(1);
  auto out = emptySet();
  out->minutiaCount = 7;
  out->density = 9;
  const FeatureSet* three[3] = {f.get(), f.get(), f.get()};
  // Only a count of exactly three is accepted; 2 and 4 both give kNoMatch.
  EXPECT_EQ(mergeEnrollment(2, three, out.get(), ctx.get()), kNoMatch);
  EXPECT_EQ(mergeEnrollment(4, three, out.get(), ctx.get()), kNoMatch);
  const FeatureSet* gap[3] = {f.get(), nullptr, f.get()};
  EXPECT_EQ(mergeEnrollment(3, gap, out.get(), ctx.get()), kMissingArgument);
  EXPECT_EQ(mergeEnrollment(3, three, nullptr, ctx.get()), kMissingArgument);
  EXPECT_EQ(mergeEnrollment(3, three, out.get(), nullptr), kNoContext);
  // None of the refused calls touched the output's fields.
  EXPECT_EQ(out->minutiaCount, 7);
  EXPECT_EQ(out->density, 9);
}

TEST(EnrollMerge, ThreeCopiesKeepEveryPairedMinutiaUnchanged) {
  auto ctx = newContext();
  ASSERT_EQ(setParameter(300, 50, ctx.get()), kOk);
  auto f = gridPrint(2);
  f->density = 77;
  f->singularCount = 1;
  f->singularX[0] = 140;
  f->singularY[0] = 150;
  f->singularType[0] = 1;
  const int paired = f->minutiaCount;
  // Placed far outside the grid, this minutia has no partner, so the output keeps only the
  // original paired count.
  addMinutia(*f, 2000, 2000, 30);  // no partner at a pair distance
  // The order of the output is that of the (0 -> 1) matched pairs.
  MatchResult r{};
  r.request = kRequestPairs;
  // Scoring the sample against itself with kRequestPairs yields the pair list. Its order fixes the
  // order of the output minutiae checked below.
  ASSERT_GE(directedScore(*ctx, *f, *f, 50, &r), 50);

  auto out = emptySet();
  // These preset types are expected back unchanged, because the merge does not copy types into the
  // output.
  out->type[0] = 1;
  out->type[1] = 0;
  const FeatureSet* three[3] = {f.get(), f.get(), f.get()};
  // Three identical samples all tie, and index 0 is returned. In the next test, the tie between
  // samples 1 and 2 returns 1, the lower index.
  EXPECT_EQ(mergeEnrollment(3, three, out.get(), ctx.get()), 0);
  ASSERT_EQ(out->minutiaCount, paired);
  ASSERT_EQ(r.pairCount, paired);
  for (int i = 0; i < paired; ++i) {
    const int m = r.referenceMinutia[i];
    EXPECT_EQ(r.probeMinutia[i], m);
    EXPECT_EQ(out->x[i], f->x[m]) << i;
    EXPECT_EQ(out->y[i], f->y[m]);
    EXPECT_EQ(out->direction[i], f->direction[m]);
    EXPECT_EQ(out->variation[i], f->variation[m]);
  }
  EXPECT_EQ(out->type[0], 1);  // types are the output's own
  EXPECT_EQ(out->type[1], 0);
  EXPECT_EQ(out->density, 77);
  EXPECT_EQ(out->singularCount, 1);
  EXPECT_EQ(out->singularX[0], 140);
  EXPECT_EQ(out->mapWidth, f->mapWidth);
  EXPECT_EQ(out->orientationMap[3][4], f->orientationMap[3][4]);
  // The first row past the copied map height holds kNoOrientation.
  EXPECT_EQ(out->orientationMap[f->mapHeight][0], kNoOrientation);
}

TEST(EnrollMerge, AMinutiaMatchedTwiceFormsAGroupTakenFromTheSampleHoldingMost) {
  auto ctx = newContext();
  ASSERT_EQ(setParameter(300, 50, ctx.get()), kOk);
  auto base = gridPrint(3);
  const int x = 16;  // an inner minutia
  auto s0 = copyOf(*base);
  // The twin sits 6 units beside inner minutia 16, with the same direction and variation. Both
  // minutiae in sample 0 match the one in samples 1 and 2, forming a group.
  addMinutia(*s0, base->x[x] + 6, base->y[x], base->direction[x], base->variation[x]);
  const int twin = s0->minutiaCount - 1;
  const FeatureSet* three[3] = {s0.get(), base.get(), base.get()};
  auto out = emptySet();
  const int best = mergeEnrollment(3, three, out.get(), ctx.get());
  EXPECT_EQ(best, 1);  // samples 1 and 2 tie with the most one-to-one pairs
  ASSERT_EQ(out->minutiaCount, base->minutiaCount + 1);
  // The group comes first: S0's two minutiae (moved onto sample 1).
  auto near = [&](int i, int px, int py) {
    return std::abs(out->x[i] - px) <= 1 && std::abs(out->y[i] - py) <= 1;
  };
  EXPECT_TRUE(near(0, base->x[x], base->y[x]));
  EXPECT_TRUE(near(1, s0->x[twin], s0->y[twin]));
  for (int i = 2; i < out->minutiaCount; ++i) {
    EXPECT_FALSE(near(i, base->x[x], base->y[x]) || near(i, s0->x[twin], s0->y[twin])) << i;
  }
}

TEST(EnrollMerge, OneFailingDirectionFailsTheMerge) {
  auto ctx = newContext();
  // Sample 1 holds many minutiae that sample 2 lacks; sample 0 shares some of
  // them. As reference, the large sample 1 finds little of sample 2.
  auto s1 = gridPrint(4, 7, 8);
  auto s0 = copyOf(*s1);
  // s0 and s2 keep the first 42 and 28 minutiae of s1, which makes s1 against s2 the weakest
  // directed score.
  s0->minutiaCount = 7 * 6;
  auto s2 = copyOf(*s1);
  s2->minutiaCount = 7 * 4;
  const FeatureSet* samples[3] = {s0.get(), s1.get(), s2.get()};
  int directed[3][3] = {};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      if (a != b) directed[a][b] = directedScore(*ctx, *samples[a], *samples[b], 0);
    }
  }
  const int low = directed[1][2];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      if (a != b && !(a == 1 && b == 2)) {
        ASSERT_GT(directed[a][b], low) << a << "->" << b;
      }
    }
  }
  auto out = emptySet();
  out->minutiaCount = 3;
  // A threshold one above the weakest directed score fails the whole merge. At exactly that score,
  // the merge succeeds.
  ASSERT_EQ(setParameter(300, low + 1, ctx.get()), kOk);
  EXPECT_EQ(mergeEnrollment(3, samples, out.get(), ctx.get()), kNoMatch);
  EXPECT_EQ(out->minutiaCount, 3);
  ASSERT_EQ(setParameter(300, low, ctx.get()), kOk);
  EXPECT_GE(mergeEnrollment(3, samples, out.get(), ctx.get()), 0);
  EXPECT_GT(out->minutiaCount, 3);
}

TEST(EnrollMerge, OversizedSamplesAreMergedSafely) {
  auto ctx = newContext();
  ASSERT_EQ(setParameter(300, 0, ctx.get()), kOk);
  auto big = gridPrint(5, 20, 16);  // 320 minutiae, beyond a one-byte group label
  const FeatureSet* three[3] = {big.get(), big.get(), big.get()};
  auto out = emptySet();
  EXPECT_EQ(mergeEnrollment(3, three, out.get(), ctx.get()), 0);
  EXPECT_GT(out->minutiaCount, 0);
  // The output never exceeds kMaxMinutiae, even though each sample holds 320.
  EXPECT_LE(out->minutiaCount, kMaxMinutiae);
}

}  // namespace
}  // namespace tamsek

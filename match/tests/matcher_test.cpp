// Whole comparisons on made-up sets (rotation, translation, confirmation,
// clusters, density and map factors) and the entry points around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/geometry.h"
#include "match/entry_points.h"
#include "match/match_stages.h"
#include "match/tests/match_fixtures.h"

namespace tamsek {
namespace {

using namespace tamsek::testing;

TEST(Matcher, IdenticalSetsGiveNoMoveAndAPositiveScore) {
  auto ctx = newContext();
  auto f = gridPrint(1);
  MatchResult r{};
  r.request = kRequestScore;
  EXPECT_EQ(compareFeatureSets(f.get(), f.get(), &r, ctx.get()), kOk);
  // 47 is the score AcceptThresholdIsExclusive shows to be one short of a match.
  EXPECT_GT(r.score, 47);
  EXPECT_EQ(r.rotation, 0);
  EXPECT_EQ(r.translationX, 0);
  EXPECT_EQ(r.translationY, 0);
}

TEST(Matcher, TurnedAndShiftedCopyIsFoundInTheDirectionSense) {
  auto ctx = newContext();
  auto reference = gridPrint(2);
  // The probe is turned back by `bins`, so the rotation found from reference to probe is +bins
  // modulo 240: -20 should give 220.
  for (int bins : {20, -20, 60}) {
    SCOPED_TRACE(bins);
    // Probe = reference turned back by `bins` about (150, 200) and shifted.
    auto probe = turned(*reference, -bins, 150, 200, 17, -9);
    MatchResult r{};
    const int score = directedScore(*ctx, *reference, *probe, 0, &r);
    EXPECT_GT(score, 100);
    const int expectedRotation = (bins + 240) % 240;
    // Circular distance between rotations, so 239 and 0 are 1 apart.
    int dr = std::abs(r.rotation - expectedRotation);
    EXPECT_LE(std::min(dr, 240 - dr), 1);
    // After the move every probe minutia lies on its reference minutia.
    const FeatureSet& moved = ensureMatchWorkArea(*ctx)->slot(3).features;
    int close = 0;
    for (int m = 0; m < reference->minutiaCount; ++m) {
      close += std::abs(moved.x[m] - reference->x[m]) <= 3 &&
               std::abs(moved.y[m] - reference->y[m]) <= 3;
    }
    // At least nine tenths with integer division: 37 of the 42 minutiae of the default 6 x 7 grid.
    EXPECT_GE(close, reference->minutiaCount * 9 / 10);
  }
}

TEST(Matcher, RotationOutsideTheRangeIsNotFound) {
  auto ctx = newContext();
  auto reference = gridPrint(3);
  auto probe = turned(*reference, -30, 150, 200, 0, 0);
  // With parameter 201 at 10 the 30-step turn is not found; at 40 it is.
  ASSERT_EQ(setParameter(201, 10, ctx.get()), kOk);
  MatchResult r{};
  EXPECT_EQ(compareFeatureSets(probe.get(), reference.get(), &r, ctx.get()), kNoMatch);
  ASSERT_EQ(setParameter(201, 40, ctx.get()), kOk);
  EXPECT_EQ(compareFeatureSets(probe.get(), reference.get(), &r, ctx.get()), kOk);
}

// Shifts minutia `moved` of a copy by `dx` and a neighbour by one pixel the
// same way, so that their pair agrees to within dx - 1 before the move.
TEST(Matcher, ConfirmationNeedsBothEndsWithinTheDistanceTolerance) {
  auto ctx = newContext();
  auto reference = gridPrint(4);
  // With six columns, index 27 is index 15 two rows down.
  const int moved = 15, neighbour = 27;  // two grid rows apart
  for (int dx : {12, 13}) {
    SCOPED_TRACE(dx);
    auto probe = copyOf(*reference);
    probe->x[moved] -= dx;
    probe->x[neighbour] -= 1;
    MatchResult r{};
    r.request = kRequestPairs;
    ASSERT_GT(directedScore(*ctx, *reference, *probe, 0, &r), 0);
    // No global shift must be found, so only minutia 15 stays off by dx after the move.
    ASSERT_EQ(r.translationX, 0);
    ASSERT_EQ(r.translationY, 0);
    MatchWorkArea& a = *ensureMatchWorkArea(*ctx);
    // A candidate involving the moved minutia whose reference entry joins the same two minutia
    // indices; the indices line up because the probe is a copy.
    auto involves = [&](int32_t c) {
      const MatchCandidate& m = a.candidates[c];
      const PairEntry& p = a.slot(3).entries[m.probeEntry];
      const PairEntry& q = a.slot(1).entries[m.referenceEntry];
      return (p.first == moved || p.second == moved) && q.first == p.first &&
             q.second == p.second;
    };
    const bool accepted = std::any_of(a.accepted.begin(), a.accepted.end(), involves);
    const bool confirmed = std::any_of(a.confirmed.begin(), a.confirmed.end(), involves);
    EXPECT_TRUE(accepted);
    // The pair is accepted at both offsets, but confirmed only while its far end is 12 pixels off,
    // not 13.
    EXPECT_EQ(confirmed, dx == 12);
    bool listed = false;
    for (int i = 0; i < r.pairCount; ++i) {
      listed |= r.referenceMinutia[i] == moved && r.probeMinutia[i] == moved;
    }
    EXPECT_EQ(listed, dx == 12);
  }
}

TEST(Matcher, ClusterOfThreeCountsItsBestAndOfFourByGroups) {
  auto ctx = newContext();
  MatchWorkArea& a = *ensureMatchWorkArea(*ctx);
  // Each call rebuilds the candidate list and marks every candidate as confirmed, in list order.
  auto score = [&](std::vector<MatchCandidate> cands) {
    a.candidates.clear();
    a.confirmed.clear();
    for (size_t i = 0; i < cands.size(); ++i) {
      a.candidates.push(cands[i]);
      a.confirmed.push(static_cast<int32_t>(i));
    }
    int64_t s = -1;
    EXPECT_TRUE(scoreClusters(a, s));
    return s;
  };
  // {weight, probe entry, reference entry}; linked through shared entries.
  EXPECT_EQ(score({{5, 0, 0}, {7, 1, 0}, {3, 1, 1}}), 7);
  // Four members: 2 reference entries, 3 probe entries -> best per reference entry.
  EXPECT_EQ(score({{5, 0, 0}, {7, 1, 0}, {3, 1, 1}, {4, 2, 1}}), 7 + 4);
  // Four members, 3 reference entries, 2 probe entries -> best per probe entry.
  EXPECT_EQ(score({{5, 0, 0}, {7, 0, 1}, {3, 1, 1}, {4, 1, 2}}), 7 + 4);
  // Two separate clusters, unlinked candidate in between.
  EXPECT_EQ(score({{5, 0, 0}, {9, 8, 8}, {6, 1, 0}}), 6 + 9);
  // 300 candidates on one reference entry: capped at 255, the rest seeds a second cluster.
  std::vector<MatchCandidate> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back({static_cast<int8_t>(i < 255 ? 2 : 3), static_cast<uint16_t>(i), 0});
  }
  EXPECT_EQ(score(many), 2 + 3);
}

TEST(Matcher, DensityDifferenceScalesTheScore) {
  auto ctx = newContext();
  ASSERT_EQ(setParameter(20021, 1000000, ctx.get()), kOk);  // score = 1000 x raw
  ASSERT_EQ(setParameter(20022, 0, ctx.get()), kOk);
  auto reference = gridPrint(5);
  auto probe = copyOf(*reference);
  auto scoreWithDensity = [&](int d) {
    probe->density = static_cast<uint8_t>(d);
    return directedScore(*ctx, *reference, *probe, 0);
  };
  // Differences of 10 keep the density factor at 255, so 110 and 90 score like 100.
  const int same = scoreWithDensity(100);
  ASSERT_GT(same, 0);
  EXPECT_EQ(scoreWithDensity(110), same);
  EXPECT_EQ(scoreWithDensity(90), same);
  // A difference of 30 scales the raw score by 225/255 with truncation: raw 300 gives 264, so
  // 264000.
  EXPECT_EQ(scoreWithDensity(130), same / 1000 * 225 / 255 * 1000);
  // With parameter 20016 at 0 the density difference no longer changes the score.
  ASSERT_EQ(setParameter(20016, 0, ctx.get()), kOk);
  EXPECT_EQ(scoreWithDensity(130), same);
}

TEST(Matcher, MapDisagreementLowersTheScore) {
  auto ctx = newContext();
  auto reference = gridPrint(6);
  auto probe = copyOf(*reference);
  const int agreeing = directedScore(*ctx, *reference, *probe, 0);
  for (int i = 0; i < probe->mapHeight; ++i) {
    for (int j = 0; j < probe->mapWidth; ++j) {
      // Each cell moved by 60 round 120, the difference that gives a cell no credit, so the map
      // factor and the raw score fall to 0.
      probe->orientationMap[i][j] = static_cast<uint8_t>((reference->orientationMap[i][j] + 60) % 120);
    }
  }
  // Every cell 60 apart: the raw score becomes 0.
  EXPECT_EQ(directedScore(*ctx, *reference, *probe, 0), calibrateScore(*ctx, 0));
  ASSERT_EQ(setParameter(210, 1, ctx.get()), kOk);  // mode 1: no map factor
  EXPECT_GT(directedScore(*ctx, *reference, *probe, 0), 0);
  EXPECT_GT(agreeing, 0);
}

TEST(Matcher, FewerThanTwoMinutiaeScoreNothing) {
  auto ctx = newContext();
  auto one = emptySet();
  addMinutia(*one, 100, 100, 0);
  auto print = gridPrint(7);
  MatchResult r{};
  EXPECT_EQ(compareFeatureSets(one.get(), print.get(), &r, ctx.get()), kNoMatch);
  // The same result is reused, so the score must be written as 0 by each call.
  EXPECT_EQ(r.score, 0);
  auto none = emptySet();
  EXPECT_EQ(compareFeatureSets(none.get(), none.get(), &r, ctx.get()), kNoMatch);
  EXPECT_EQ(r.score, 0);
}

// With slope 0 every stage scores the offset, so the band and threshold rules
// can be driven exactly; a turned copy tells which pass ran last.
TEST(MatchEntry, ReversePassRunsOnlyInTheBand) {
  auto ctx = newContext();
  // Slope 0 and offset score * 1000 make every calibrated score equal c.score.
  ASSERT_EQ(setParameter(200, 0, ctx.get()), kOk);
  ASSERT_EQ(setParameter(20021, 0, ctx.get()), kOk);
  auto second = gridPrint(8);
  auto first = turned(*second, -20, 150, 200, 0, 0);  // first turns by +20 onto second
  struct Case {
    int score;
    bool reverse;
  };
  // The reverse pass runs for scores from 20 to 500; at 19 and at 501 only the forward result
  // remains.
  for (const Case& c : {Case{19, false}, Case{20, true}, Case{500, true}, Case{501, false}}) {
    SCOPED_TRACE(c.score);
    ASSERT_EQ(setParameter(20022, c.score * 1000, ctx.get()), kOk);
    MatchResult r{};
    EXPECT_EQ(compareFeatureSets(first.get(), second.get(), &r, ctx.get()), kOk);
    EXPECT_EQ(r.score, c.score);
    // The forward pass turns first onto second by 20; the reverse pass reports the opposite turn,
    // 220.
    const int expected = c.reverse ? 220 : 20;
    EXPECT_LE(std::abs(r.rotation - expected), 1) << r.rotation;
  }
}

TEST(MatchEntry, AcceptThresholdIsExclusive) {
  auto ctx = newContext();
  ASSERT_EQ(setParameter(20021, 0, ctx.get()), kOk);
  auto f = gridPrint(9);
  // A score of 47 is refused and 48 accepted, while verifyScore returns the score either way.
  for (auto [score, code] : {std::pair{47, kNoMatch}, std::pair{48, kOk}}) {
    ASSERT_EQ(setParameter(20022, score * 1000, ctx.get()), kOk);
    MatchResult r{};
    EXPECT_EQ(compareFeatureSets(f.get(), f.get(), &r, ctx.get()), code);
    EXPECT_EQ(r.score, score);
    EXPECT_EQ(verifyScore(f.get(), f.get(), ctx.get()), score);
  }
}

TEST(MatchEntry, ArgumentAndBatchStateCodes) {
  auto ctx = newContext();
  auto f = gridPrint(10);
  MatchResult r{};
  EXPECT_EQ(compareFeatureSets(nullptr, f.get(), &r, ctx.get()), kMissingArgument);
  EXPECT_EQ(compareFeatureSets(f.get(), f.get(), &r, nullptr), kNoContext);  // no default context
  // verifyScore reports a missing context as score 0, not as an error code.
  EXPECT_EQ(verifyScore(f.get(), f.get(), nullptr), 0);
  EXPECT_EQ(beginIdentify(nullptr, ctx.get()), kMissingArgument);
  // Identify calls without beginIdentify are refused with kBatchState.
  EXPECT_EQ(identifyCandidate(f.get(), &r, ctx.get()), kBatchState);
  EXPECT_EQ(endIdentify(ctx.get()), kBatchState);
  EXPECT_EQ(endIdentify(nullptr), kNoContext);

  ASSERT_EQ(beginIdentify(f.get(), ctx.get()), kOk);
  // While a batch is open, a second begin, plain comparison, parameter change and merge are all
  // refused.
  EXPECT_EQ(beginIdentify(f.get(), ctx.get()), kBatchState);
  EXPECT_EQ(compareFeatureSets(f.get(), f.get(), &r, ctx.get()), kBatchState);
  EXPECT_EQ(setParameter(200, 30, ctx.get()), kBatchState);
  const FeatureSet* three[3] = {f.get(), f.get(), f.get()};
  auto out = emptySet();
  EXPECT_EQ(mergeEnrollment(3, three, out.get(), ctx.get()), kBatchState);
  EXPECT_EQ(identifyCandidate(nullptr, &r, ctx.get()), kMissingArgument);
  r.score = 99;
  EXPECT_EQ(identifyCandidate(f.get(), &r, ctx.get()), kOk);
  EXPECT_GT(r.score, 47);
  // A null result is accepted during identification.
  EXPECT_EQ(identifyCandidate(f.get(), nullptr, ctx.get()), kOk);
  EXPECT_EQ(endIdentify(ctx.get()), kOk);
  // The batch is closed, so a second end is refused and plain comparisons work again.
  EXPECT_EQ(endIdentify(ctx.get()), kBatchState);
  EXPECT_EQ(compareFeatureSets(f.get(), f.get(), &r, ctx.get()), kOk);
}

TEST(MatchEntry, IdentificationAgreesWithOneToOneComparison) {
  auto ctx = newContext();
  auto probe = gridPrint(11);
  std::vector<std::unique_ptr<FeatureSet>> gallery;
  // Gallery: two turned and moved copies, an unrelated print, a small 4 x 4 print and a copy cut
  // to its first 20 minutiae.
  gallery.push_back(turned(*probe, 8, 150, 200, 5, 3));
  gallery.push_back(turned(*probe, -40, 100, 100, -20, 10));
  gallery.push_back(gridPrint(12));
  gallery.push_back(gridPrint(13, 4, 4));
  auto partial = copyOf(*probe);
  partial->minutiaCount = 20;
  gallery.push_back(std::move(partial));
  std::vector<std::pair<int, int>> oneToOne;
  for (const auto& g : gallery) {
    MatchResult r{};
    // Each gallery set goes first and the probe second, the same roles as in identification, where
    // beginIdentify holds the probe.
    const int code = compareFeatureSets(g.get(), probe.get(), &r, ctx.get());
    oneToOne.emplace_back(code, r.score);
  }
  ASSERT_EQ(beginIdentify(probe.get(), ctx.get()), kOk);
  for (size_t i = 0; i < gallery.size(); ++i) {
    MatchResult r{};
    const int code = identifyCandidate(gallery[i].get(), &r, ctx.get());
    // Both the return code and the score must match the one-to-one comparison.
    EXPECT_EQ(std::pair(code, r.score), oneToOne[i]) << i;
  }
  EXPECT_EQ(endIdentify(ctx.get()), kOk);
  EXPECT_EQ(oneToOne[0].first, kOk);
  EXPECT_EQ(oneToOne[2].first, kNoMatch);
}

}  // namespace
}  // namespace tamsek

// Pair indexes of the reference and the probe: which pairs each side keeps,
// in what order and buckets, and the rotation mask the comparison searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "core/geometry.h"
#include "match/tests/match_fixtures.h"

namespace tamsek {
namespace {

using namespace tamsek::testing;

// Each case puts two minutiae on one row, offset apart, then prepares the same slot as a reference
// and then as a probe. The cases show a reference pair kept when minPair <= length < maxPair. A
// probe pair is kept when minPair < length < probeBound, with maxPair playing no part.
TEST(MatcherPrepare, PairLengthBounds) {
  // Lengths from approxHypot are odd: an offset of 50 measures 51, 150 measures 151.
  struct Case {
    // offset is the x distance between the two minutiae; minPair and maxPair go into the context,
    // probeBound is passed to prepareProbe.
    int offset, minPair, maxPair, probeBound;
    bool referenceUses, probeUses;
  };
  const Case cases[] = {
      {49, 50, 150, 1000, false, false},  // 49 is below the minimum
      {50, 50, 150, 1000, true, true},    // 51
      {149, 50, 150, 1000, true, true},   // 149
      {150, 50, 150, 1000, false, true},  // 151 reaches the exclusive maximum
      {50, 51, 150, 1000, true, false},   // 51: inclusive for references, exclusive for probes
      {150, 50, 151, 1000, false, true},  // 151 < 151 fails
      {148, 50, 150, 149, true, false},   // probe bound is exclusive: 149 < 149 fails
      {146, 50, 150, 149, true, true},    // 147
  };
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  ASSERT_NE(a, nullptr);
  // The slot is cleared and refilled for each case, so no pair from an earlier case reaches the
  // counts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ctx->minPairDistance = c.minPair;
    ctx->maxPairDistance = c.maxPair;
    PreparedFeatureSet& s = a->slot(1);
    clearFeatureSet(s.features);
    addMinutia(s.features, 10, 20, 0);
    addMinutia(s.features, 10 + c.offset, 20, 0);
    ASSERT_EQ(prepareReference(*a, s, *ctx), kOk);
    // A kept reference pair yields two entries, the pair and its mirror, while a kept probe pair
    // yields one.
    EXPECT_EQ(s.entryCount, c.referenceUses ? 2 : 0);
    if (c.referenceUses) {
      // distanceBound sits one past the kept length: offset 50 measures 51, giving a bound of 52.
      EXPECT_EQ(s.distanceBound, approxHypot(c.offset, 0) + 1);
    }
    ASSERT_EQ(prepareProbe(*a, s, c.probeBound, false, *ctx), kOk);
    EXPECT_EQ(s.entryCount, c.probeUses ? 1 : 0);
  }
}

// Pair selection works on squared lengths and a table of short lengths; it
// must agree with approxHypot for every bound, odd or even.
TEST(MatcherPrepare, PairSelectionAgreesWithApproxHypot) {
  auto ctx = newContext();
  // The limit is far above the 2415 pairs that 70 minutiae form, so no pair is dropped for count
  // and entries must follow the j < k loop order below.
  ctx->referencePairLimit = 100000;  // all qualifying pairs, in enumeration order
  ctx->probePairLimit = kMaxPairEntries;
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  PreparedFeatureSet& s = a->slot(1);
  clearFeatureSet(s.features);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(0, 330), d(0, 239);
  for (int i = 0; i < 70; ++i) addMinutia(s.features, u(rng), u(rng), d(rng));
  const FeatureSet& f = s.features;
  for (int low : {0, 1, 49, 50, 51, 52}) {
    // The bounds straddle odd and even values near 50, 150 and 256, so an off-by-one in the
    // squared or tabled comparison would show up here.
    for (int high : {51, 52, 149, 150, 151, 255, 256, 257, 400}) {
      SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
      ctx->minPairDistance = low;
      ctx->maxPairDistance = high;
      std::vector<std::tuple<int, int, int>> reference, probe;
      for (int j = 0; j < f.minutiaCount; ++j) {
        for (int k = j + 1; k < f.minutiaCount; ++k) {
          const int len = approxHypot(f.x[j] - f.x[k], f.y[j] - f.y[k]);
          // The reference keeps the lower bound inclusive and the probe exclusive; both exclude
          // the upper bound.
          if (len >= low && len < high) reference.emplace_back(j, k, len);
          if (len > low && len < high) probe.emplace_back(j, k, len);
        }
      }
      ASSERT_EQ(prepareReference(*a, s, *ctx), kOk);
      ASSERT_EQ(s.entryCount, static_cast<int>(2 * reference.size()));
      for (size_t i = 0; i < reference.size(); ++i) {
        // Only even entries are compared; each odd entry is the mirror of the one before it.
        const PairEntry& e = s.entries[2 * i];
        ASSERT_EQ(std::tie(e.first, e.second, e.distance), reference[i]);
      }
      // The probe bound is set to the same upper bound, so both sides cut at high.
      ASSERT_EQ(prepareProbe(*a, s, high, false, *ctx), kOk);
      ASSERT_EQ(s.entryCount, static_cast<int>(probe.size()));
      for (size_t i = 0; i < probe.size(); ++i) {
        const PairEntry& e = s.entries[i];
        ASSERT_EQ(std::tie(e.first, e.second, e.distance), probe[i]);
      }
    }
  }
}

// Relative angles are the line angle minus each end's direction, modulo 240, with the second end
// seeing the line reversed: 60 + 120 - 200 = -20, which wraps to 220.
TEST(MatcherPrepare, MirroredEntriesAndBuckets) {
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  PreparedFeatureSet& s = a->slot(1);
  clearFeatureSet(s.features);
  addMinutia(s.features, 100, 100, 10);
  addMinutia(s.features, 100, 180, 200);  // straight down: direction 60
  ASSERT_EQ(prepareReference(*a, s, *ctx), kOk);
  ASSERT_EQ(s.entryCount, 2);
  const PairEntry& e = s.entries[0];
  const PairEntry& m = s.entries[1];
  EXPECT_EQ(e.lineAngle, 60);
  EXPECT_EQ(e.relativeFirst, 50);    // 60 - 10
  EXPECT_EQ(e.relativeSecond, 220);  // 180 - 200
  // The mirror swaps the ends and their relative angles but keeps the line angle.
  EXPECT_EQ(std::tie(m.first, m.second, m.relativeFirst, m.relativeSecond, m.lineAngle),
            std::tie(e.second, e.first, e.relativeSecond, e.relativeFirst, e.lineAngle));
  // Buckets are indexed by relativeFirst, so the entry lands in bucket 50 and its mirror in bucket
  // 220.
  ASSERT_EQ(s.buckets[50].size(), 1);
  EXPECT_EQ(s.buckets[50][0].entry, 0);
  ASSERT_EQ(s.buckets[220].size(), 1);
  EXPECT_EQ(s.buckets[220][0].entry, 1);
}

// Lengths of every qualifying reference pair, in enumeration order.
std::vector<std::tuple<int, int, int>> qualifyingPairs(const FeatureSet& f, const Context& c) {
  std::vector<std::tuple<int, int, int>> out;
  for (int j = 0; j < f.minutiaCount; ++j) {
    for (int k = j + 1; k < f.minutiaCount; ++k) {
      const int d = approxHypot(f.x[j] - f.x[k], f.y[j] - f.y[k]);
      // Length comes first in each tuple so that sorting compares length before the indices.
      if (d >= c.minPairDistance && d < c.maxPairDistance) out.emplace_back(d, j, k);
    }
  }
  return out;
}

TEST(MatcherPrepare, FourHundredPairsKeepTheShortest350) {
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  PreparedFeatureSet& s = a->slot(1);
  // Grow a random set one minutia at a time until exactly 400 pairs qualify.
  bool found = false;
  // Adding one minutia can add several pairs at once and jump past 400, so seeds are tried until
  // one lands on exactly 400.
  for (unsigned seed = 1; seed < 500 && !found; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(0, 260), d(0, 239);
    clearFeatureSet(s.features);
    while (qualifyingPairs(s.features, *ctx).size() < 400) {
      addMinutia(s.features, u(rng), u(rng), d(rng));
    }
    found = qualifyingPairs(s.features, *ctx).size() == 400;
  }
  ASSERT_TRUE(found);
  auto pairs = qualifyingPairs(s.features, *ctx);
  ASSERT_EQ(prepareReference(*a, s, *ctx), kOk);
  // 700 entries are 350 pairs plus their mirrors: the 50 longest of the 400 qualifying pairs are
  // dropped.
  EXPECT_EQ(s.entryCount, 700);
  // Expected order: by length, equal lengths in reverse enumeration order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
    if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) < std::get<0>(y);
    // Equal lengths compare by descending (first, second), which is reverse enumeration order.
    return std::tie(std::get<1>(x), std::get<2>(x)) > std::tie(std::get<1>(y), std::get<2>(y));
  });
  for (int i = 0; i < 350; ++i) {
    SCOPED_TRACE(i);
    const PairEntry& e = s.entries[2 * i];
    EXPECT_EQ(std::tie(e.distance, e.first, e.second), pairs[i]);
    EXPECT_EQ(s.entries[2 * i + 1].first, e.second);
  }
  // The bound follows the longest kept pair, the 350th, not the longest qualifying one.
  EXPECT_EQ(s.distanceBound, std::get<0>(pairs[349]) + 1);
}

TEST(MatcherPrepare, EntriesStopAt5000WhileTheBoundCountsEveryUsedPair) {
  auto ctx = newContext();
  // Both limits exceed the 5000-entry table, so the table caps the counts below.
  ctx->referencePairLimit = 20000;
  ctx->probePairLimit = 9000;
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  PreparedFeatureSet& s = a->slot(1);
  clearFeatureSet(s.features);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> u(0, 400), d(0, 239);
  for (int i = 0; i < 200; ++i) addMinutia(s.features, u(rng), u(rng), d(rng));
  const auto pairs = qualifyingPairs(s.features, *ctx);
  // More than 2500 pairs would need more than 5000 reference entries, which forces the cap.
  ASSERT_GT(pairs.size(), 2500u);
  ASSERT_LT(pairs.size(), 10000u);  // all are used, in enumeration order
  ASSERT_EQ(prepareReference(*a, s, *ctx), kOk);
  EXPECT_EQ(s.entryCount, 5000);
  int longest = 0;
  for (const auto& p : pairs) longest = std::max(longest, std::get<0>(p));
  // The bound still covers the longest of all qualifying pairs, including those whose entries did
  // not fit.
  EXPECT_EQ(s.distanceBound, longest + 1);
  int bucketed = 0;
  for (const auto& b : s.buckets) bucketed += b.size();
  // Buckets index only stored entries, so they also hold 5000 in total.
  EXPECT_EQ(bucketed, 5000);
  ASSERT_EQ(prepareProbe(*a, s, 1000, false, *ctx), kOk);
  EXPECT_EQ(s.entryCount, 5000);  // the probe limit is capped by the entry table
}

// Parameter 201 sets a rotation range. Bin i is allowed when it lies within range of 0 in either
// direction on the 240-bin circle. So range 10 allows 20 bins, range 0 allows none, and range 120
// allows every bin.
TEST(MatcherPrepare, RotationMask) {
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  for (int range : {10, 0, 120}) {
    ASSERT_EQ(setParameter(201, range, ctx.get()), kOk);
    setRotationMask(*a, *ctx);
    for (int i = 0; i < 240; ++i) {
      const bool allowed = i < range || i >= 240 - range;
      EXPECT_EQ(a->rotationMask[i] != 0, allowed) << "range " << range << " bin " << i;
    }
  }
}

}  // namespace
}  // namespace tamsek

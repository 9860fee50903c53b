// Each stage of a comparison run alone and checked against a direct
// computation of what it must find: every reference entry against every probe
// entry for the pair votes, plain sums and real-valued centroids for the
// rotation and translation peaks, and tables of hand-worked cases for the
// scoring pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "core/angles.h"
#include "match/match_stages.h"
#include "match/match_trace.h"
#include "match/tests/match_fixtures.h"

namespace tamsek {
namespace {

using namespace tamsek::testing;

// Slot 1 prepared as reference from `reference`, slot 3 as probe from `probe`.
void prepareBoth(MatchWorkArea& a, const Context& c, const FeatureSet& reference,
                 const FeatureSet& probe) {
  setRotationMask(a, c);
  copyFeatureSet(a.slot(1).features, reference);
  // Fatal assertions in a void helper return only from the helper, so the calling test keeps
  // running after a failed preparation; the same mask, reference, probe order as directedScore in
  // the fixtures.
  ASSERT_EQ(prepareReference(a, a.slot(1), c), kOk);
  copyFeatureSet(a.slot(3).features, probe);
  // The probe is prepared with the reference's distanceBound and with whether the reference found
  // a core (coreIndex not -1), so slot 1 must be prepared before slot 3.
  ASSERT_EQ(prepareProbe(a, a.slot(3), a.slot(1).distanceBound, a.slot(1).coreIndex != -1, c), kOk);
}

TEST(PairVotes, AgreeWithEveryReferenceEntryAgainstEveryProbeEntry) {
  // One run of the pair stage: the two tolerances, whether the variation factor is on, and how
  // many direction steps the probe copy is turned.
  struct Case {
    int distanceTolerance, angleTolerance;
    bool variation;
    int turn;
  };
  // Small tolerances use the weight table, large ones compute each weight;
  // an angle tolerance above a half turn opens the window to every bucket.
  const Case cases[] = {{13, 9, true, 0},  {13, 9, true, 37},   {13, 9, false, 200},
                        {4, 3, true, 90},  {30, 30, true, 10},  {60, 130, false, 5},
                        {13, 1, true, 0},  {1, 9, true, 0},     {13, 0, true, 0}};
  // A single work area serves every case; each case overwrites slots 1 and 3 and the candidate
  // list, so nothing carries over between cases.
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  ASSERT_NE(a, nullptr);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.distanceTolerance << " " << k.angleTolerance << " turn "
                                      << k.turn);
    ctx->distanceTolerance = k.distanceTolerance;
    ctx->angleTolerance = k.angleTolerance;
    ctx->variationFactorOn = k.variation;
    auto reference = gridPrint(11);
    // Both sets come from seed 11, so the probe is the reference turned by k.turn about (200, 200)
    // and moved by (7, -5) with the minutia order kept.
    auto probe = turned(*gridPrint(11), k.turn, 200, 200, 7, -5);
    prepareBoth(*a, *ctx, *reference, *probe);
    const PreparedFeatureSet& r = a->slot(1);
    const PreparedFeatureSet& p = a->slot(3);
    // The factors are computed once and given both to votePairs and to the direct candidateWeight
    // loop, so both sides weigh pairs alike.
    const MatchFactors factors = matchFactors(r, p, *ctx);
    // Seeded with -1, which no correct sum of positive weights can equal, so a votePairs that
    // never writes the score fails the check.
    int64_t score = -1;
    ASSERT_TRUE(votePairs(r, p, factors, *a, *ctx, score));

    std::vector<std::tuple<int, int, int>> expected;  // reference entry, probe entry, weight
    std::vector<int64_t> votes(kFullTurn, 0);
    int64_t expectedScore = 0;
    // Brute force: every reference entry against every probe entry. Each positive weight is a
    // candidate and votes its weight into two rotation bins, one per end of the pair. The score
    // adds, per reference entry, its best weight: weights 3 and 5 against two probe entries add 5.
    for (int re = 0; re < r.entryCount; ++re) {
      int64_t best = 0;
      for (int pe = 0; pe < p.entryCount; ++pe) {
        const int64_t w = candidateWeight(r, r.entries[re], p, p.entries[pe], factors, *ctx);
        if (w <= 0) continue;
        // Narrowed to int8_t, the width of the candidate's stored weight, so both lists hold the
        // same values.
        expected.emplace_back(re, pe, static_cast<int8_t>(w));
        const PairEntry& re_ = r.entries[re];
        const PairEntry& pe_ = p.entries[pe];
        votes[wrapDirection(r.features.direction[re_.first] - p.features.direction[pe_.first])] += w;
        votes[wrapDirection(r.features.direction[re_.second] - p.features.direction[pe_.second])] += w;
        best = std::max(best, w);
      }
      expectedScore += best;
    }
    std::vector<std::tuple<int, int, int>> found;
    for (const MatchCandidate& c : a->candidates) found.emplace_back(c.referenceEntry, c.probeEntry, c.weight);
    // Candidate order is not part of the contract, so both lists are sorted and compared as
    // multisets.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(score, expectedScore);
    // ASSERT ends the test at the first wrong bin rather than reporting up to kFullTurn failures.
    for (int i = 0; i < kFullTurn; ++i) ASSERT_EQ(a->rotationHistogram[i], votes[i]) << "bin " << i;
    // Only unturned cases with a nonzero angle tolerance and a distance tolerance above 1 must
    // find something; the {13, 0} and {1, 9} cases may rightly find nothing.
    if (k.angleTolerance > 0 && k.distanceTolerance > 1 && k.turn == 0) {
      EXPECT_GT(expected.size(), 0u) << "the case compares nothing";
    }
  }
}

// The rotation stage computed plainly: nine-bin sums, the first masked
// maximum, and the weighted mean of the strong bins rounded half up.
RotationEstimate directRotation(const std::vector<int32_t>& votes, const std::vector<uint8_t>& mask) {
  // Circular sums over bins i-4..i+4; the double modulo keeps negative indices in range, so i = 0,
  // k = -4 reads bin kFullTurn - 4.
  std::vector<int64_t> smooth(kFullTurn, 0);
  for (int i = 0; i < kFullTurn; ++i)
    for (int k = -4; k <= 4; ++k) smooth[i] += votes[((i + k) % kFullTurn + kFullTurn) % kFullTurn];
  RotationEstimate e;
  // Strict > keeps the first maximum in index order, and only bins the mask allows can become the
  // peak.
  for (int i = 0; i < kFullTurn; ++i)
    if (mask[i] && smooth[i] > e.peakVotes) e.peakVotes = static_cast<int32_t>(smooth[i]), e.peak = i;
  const int64_t half = e.peakVotes / 2;
  double weight = 0, moment = 0;
  // Positions run unwrapped from peak-10 to peak+10, so the mean may fall below 0 or past the last
  // bin and is only wrapped at the end.
  for (int position = e.peak - 10; position <= e.peak + 10; ++position) {
    const int64_t v = smooth[((position % kFullTurn) + kFullTurn) % kFullTurn];
    // A bin counts only above half the peak and above 20. A lone spike of 20 smooths into nine
    // bins of exactly 20 and gives no centroid; a spike of 21 does, as the two single-spike cases
    // check.
    if (v > half && v > 20) {
      weight += static_cast<double>(v - half);
      moment += static_cast<double>(v - half) * position;
    }
  }
  e.fromCentroid = weight > 0;
  // floor(x + 0.5) rounds halves up for negative means too: -1.5 gives -1, -0.5 gives 0.
  e.rotation = e.fromCentroid ? wrapDirection(static_cast<int64_t>(std::floor(moment / weight + 0.5)))
                              : e.peak;
  return e;
}

TEST(Rotation, AgreesWithPlainSumsAndARealCentroid) {
  struct Case {
    const char* name;
    // The mask admits bins within `range` of zero on either side; 0 admits none.
    int range;          // rotationRange
    unsigned seed;
    int spikes;         // random spikes
    int spikeHeight;
    std::vector<std::pair<int, int>> fixed;  // (bin, votes)
  };
  const Case cases[] = {
      {"nothing", 120, 1, 0, 0, {}},
      {"one spike", 120, 1, 0, 0, {{30, 100}}},
      {"a spike across the seam", 120, 1, 0, 0, {{2, 100}}},
      {"a spike outside the range", 10, 1, 0, 0, {{120, 100}}},
      {"a spike too weak for the centroid", 120, 1, 0, 0, {{50, 20}}},
      {"a spike just strong enough for the centroid", 120, 1, 0, 0, {{80, 21}}},
      {"two neighbouring spikes", 120, 1, 0, 0, {{50, 100}, {52, 60}}},
      {"a ridge of equal bins", 120, 1, 0, 0, {{100, 40}, {101, 40}, {102, 40}, {103, 40}}},
      {"random sparse", 120, 7, 12, 60, {}},
      {"random dense", 120, 8, 400, 9, {}},
      {"random dense, narrow range", 20, 9, 400, 9, {}},
      {"random sparse, no range", 0, 10, 12, 60, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<int32_t> votes(kFullTurn, 0);
    std::mt19937 rng(k.seed);
    // Random spikes of height 1..spikeHeight; cases with a spikeHeight of 0 have no spikes, so the
    // modulo never runs on 0.
    for (int s = 0; s < k.spikes; ++s) votes[rng() % kFullTurn] += static_cast<int32_t>(rng() % k.spikeHeight + 1);
    for (const auto& [bin, v] : k.fixed) votes[bin] += v;
    std::vector<uint8_t> mask(kFullTurn, 0);
    for (int i = 0; i < kFullTurn; ++i) mask[i] = i < k.range || i >= kFullTurn - k.range;
    std::vector<int32_t> smoothed(kFullTurn);
    // estimateRotation also fills the caller's smoothed buffer, which is sized to a full turn.
    const RotationEstimate got = estimateRotation(votes.data(), mask.data(), smoothed.data());
    const RotationEstimate want = directRotation(votes, mask);
    EXPECT_EQ(got.peak, want.peak);
    EXPECT_EQ(got.peakVotes, want.peakVotes);
    EXPECT_EQ(got.fromCentroid, want.fromCentroid);
    EXPECT_EQ(got.rotation, want.rotation);
  }
  // Worked by hand: a spike at bin 2 smooths over 238..6; the first maximum
  // is bin 0 and the centroid lands back on 2.
  std::vector<int32_t> votes(kFullTurn, 0), smoothed(kFullTurn);
  std::vector<uint8_t> all(kFullTurn, 1);
  votes[2] = 100;
  // The nine bins 238..6 all hold 100; positions -2 and -1 stand for bins 238 and 239, so the mean
  // is (-2 - 1 + 0 + ... + 6) / 9 = 18 / 9 = 2.
  const RotationEstimate seam = estimateRotation(votes.data(), all.data(), smoothed.data());
  EXPECT_EQ(seam.peak, 0);
  EXPECT_EQ(seam.rotation, 2);
}

// The translation peak computed plainly: ten-bin sums over bins 5..2042, the
// first maximum, and the truncated mean of the bins above two thirds of it.
int directTranslation(const std::vector<int32_t>& h) {
  std::vector<int64_t> smooth(kTranslationBins, 0);
  // Sums of bins i-5..i+4, taken only for i from 5 to kTranslationBins-6 so no read leaves the
  // histogram; the edge sums stay 0.
  for (int i = 5; i <= kTranslationBins - 6; ++i)
    for (int j = i - 5; j <= i + 4; ++j) smooth[i] += h[j];
  // max_element returns the first maximum; an empty histogram gives peak 0.
  const int peak = static_cast<int>(std::max_element(smooth.begin(), smooth.end()) - smooth.begin());
  int64_t sum = 0, weight = 0;
  // The window is peak-10..peak+9, clipped to 0 and to the last bin.
  for (int i = std::max(peak - 10, 0); i < std::min(kTranslationBins - 1, peak + 10); ++i) {
    // The limit is two thirds of the peak with integer division and a strict comparison, so a
    // positive peak bin always counts.
    if (smooth[i] > 2 * smooth[peak] / 3) {
      sum += i * smooth[i];
      weight += smooth[i];
    }
  }
  // Integer division truncates the mean, and subtracting kTranslationReach turns a bin index into
  // a signed offset; no weight gives 0.
  return weight > 0 ? static_cast<int>(sum / weight) - kTranslationReach : 0;
}

TEST(Translation, PeakAgreesWithPlainSumsAndMean) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> fixed;  // (offset, votes)
    unsigned seed;
    int spikes;
  };
  const Case cases[] = {
      {"nothing", {}, 1, 0},
      {"no shift", {{0, 50}}, 1, 0},
      {"a shift left", {{-37, 12}}, 1, 0},
      {"a shift near the low end", {{-1022, 9}}, 1, 0},
      {"a shift near the high end", {{1021, 9}}, 1, 0},
      {"two close offsets", {{10, 30}, {14, 20}}, 1, 0},
      {"a strong and a weak cluster", {{-200, 40}, {-198, 35}, {300, 30}}, 1, 0},
      {"random votes around a true shift", {{25, 60}}, 5, 300},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<int32_t> h(kTranslationBins, 0), scratch(kTranslationBins);
    std::mt19937 rng(k.seed);
    for (int s = 0; s < k.spikes; ++s) h[rng() % kTranslationBins] += static_cast<int32_t>(rng() % 4 + 1);
    // Offsets are stored around kTranslationReach, so offset 0 is the middle bin and -1022 sits
    // near the low end.
    for (const auto& [offset, v] : k.fixed) h[kTranslationReach + offset] += v;
    EXPECT_EQ(translationPeak(h.data(), scratch.data()), directTranslation(h));
  }
  std::vector<int32_t> h(kTranslationBins, 0), scratch(kTranslationBins);
  // Twelve votes at offset -37 give ten equal sums of 12 at bins b-4..b+5; their mean is b + 0.5,
  // which truncates to b, so the result is -37.
  h[kTranslationReach - 37] = 12;
  EXPECT_EQ(translationPeak(h.data(), scratch.data()), -37);
}

TEST(ProbeMove, TurningAgreesWithARealRotationAboutTheCentre) {
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  auto base = gridPrint(31);
  for (const int rotation : {0, 1, 37, 60, 120, 200, 239}) {
    SCOPED_TRACE(rotation);
    prepareBoth(*a, *ctx, *base, *base);
    PreparedFeatureSet& p = a->slot(3);
    // The entries are copied before turning, so their line angles can be compared afterwards.
    std::vector<PairEntry> entries(p.entries, p.entries + p.entryCount);
    turnProbe(p, rotation, false, *a);
    // Directions grow clockwise on screen (y down): a turn by r steps moves
    // (dx, dy) to (dx cos - dy sin, dx sin + dy cos) for the angle r * 1.5 degrees.
    const double angle = rotation * 3.14159265358979 / kHalfTurn;
    for (int m = 0; m < base->minutiaCount; ++m) {
      const double dx = base->x[m] - p.centreX, dy = base->y[m] - p.centreY;
      // Turned coordinates are whole pixels, so each may be off the real rotation by up to one.
      EXPECT_NEAR(p.features.x[m], p.centreX + dx * std::cos(angle) - dy * std::sin(angle), 1.0);
      EXPECT_NEAR(p.features.y[m], p.centreY + dx * std::sin(angle) + dy * std::cos(angle), 1.0);
      EXPECT_EQ(p.features.direction[m], (base->direction[m] + rotation) % kFullTurn);
    }
    for (int e = 0; e < p.entryCount; ++e) {
      // Line angles carry no sense of direction and wrap at a half turn, while minutia directions
      // wrap at a full turn.
      ASSERT_EQ(p.entries[e].lineAngle, (entries[e].lineAngle + rotation) % kHalfTurn);
    }
  }
}

TEST(ProbeMove, ShiftMovesTheMapByWholeCellsRoundingHalfCellsAway) {
  struct Case {
    // tx moves x by tx and y by -tx; `cells` is how many map cells that moves.
    int tx, cells;
  };
  // 16-pixel cells: remainders up to 7 pixels stay in the cell, 8 or more move on.
  const Case cases[] = {{0, 0}, {7, 0}, {8, 1}, {-7, 0}, {-8, -1}, {16, 1}, {23, 1}, {24, 2}, {-40, -3}};
  auto ctx = newContext();
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tx);
    // Slot 3 is built by hand without preparation: one minutia and an 8 x 8 map whose cells hold
    // their own index i * 8 + j, so every moved cell shows where it came from.
    PreparedFeatureSet& p = a->slot(3);
    clearFeatureSet(p.features);
    addMinutia(p.features, 100, 100, 0);
    p.features.mapWidth = p.features.mapHeight = 8;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) p.features.orientationMap[i][j] = static_cast<uint8_t>(i * 8 + j);
    shiftProbe(p, k.tx, -k.tx, true, *a);
    EXPECT_EQ(p.features.x[0], 100 + k.tx);
    EXPECT_EQ(p.features.y[0], 100 - k.tx);
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const int si = i + k.cells, sj = j - k.cells;  // y moves the other way
        // Cells brought in from outside the map read as kNoOrientation.
        const int want = si >= 0 && si < 8 && sj >= 0 && sj < 8 ? si * 8 + sj : kNoOrientation;
        ASSERT_EQ(p.features.orientationMap[i][j], want) << i << "," << j;
      }
    }
  }
}

TEST(Scoring, BestWeightIsTakenPerRunOfOneReferenceEntry) {
  struct Case {
    const char* name;
    // Worked case: runs of 1, 2, 1 with bests 7, 3 and 4 give 14, since a return to an earlier
    // entry is not merged with its first run.
    std::vector<std::pair<int, int>> candidates;  // (reference entry, weight) in list order
    int64_t expected;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {{3, 5}}, 5},
      {"one run", {{1, 5}, {1, 7}, {1, 2}}, 7},
      {"two runs", {{1, 5}, {2, 3}}, 8},
      {"an entry coming back starts a new run", {{1, 5}, {1, 7}, {2, 3}, {1, 4}}, 14},
      {"entry 0 counts", {{0, 9}, {0, 1}}, 9},
  };
  for (const Case& k : cases) {
    std::vector<MatchCandidate> list;
    std::vector<int32_t> numbers;
    for (const auto& [entry, weight] : k.candidates) {
      // The function reads candidates through this list of indices; here it is simply 0, 1, 2, ...
      // in list order.
      numbers.push_back(static_cast<int32_t>(list.size()));
      // Fields in order: weight, probe entry, reference entry.
      list.push_back({static_cast<int8_t>(weight), 0, static_cast<uint16_t>(entry)});
    }
    EXPECT_EQ(bestWeightPerReferenceEntry(list.data(), numbers.data(), static_cast<int>(numbers.size())),
              k.expected)
        << k.name;
  }
}

TEST(Scoring, MapAgreementCreditsEachCellByItsOrientationDifference) {
  struct Case {
    int reference, probe;
    int64_t sum, divisor;
  };
  // The cases fit 60 for differences up to 4, 55 at 5, 10 at 50 and 0 from 51, with differences
  // taken round 120: 115 acts like 5 and 130 against 10 like 0.
  const Case cases[] = {
      {10, 10, 60, 60},   {0, 4, 60, 60},    {0, 5, 55, 60},    {0, 115, 55, 60},
      {0, 50, 10, 60},    {0, 51, 0, 60},    {0, 60, 0, 60},    {130, 10, 60, 60},
      {kNoOrientation, 3, 0, 1},  // no cell defined in both: factor 0
  };
  auto reference = emptySet();
  auto probe = emptySet();
  reference->mapWidth = reference->mapHeight = probe->mapWidth = probe->mapHeight = 1;
  for (const Case& k : cases) {
    reference->orientationMap[0][0] = static_cast<uint8_t>(k.reference);
    probe->orientationMap[0][0] = static_cast<uint8_t>(k.probe);
    // Seeded with -1 so an output left unwritten fails.
    int64_t sum = -1, divisor = -1;
    mapAgreement(*reference, *probe, sum, divisor);
    EXPECT_EQ(sum, k.sum) << k.reference << " " << k.probe;
    EXPECT_EQ(divisor, k.divisor) << k.reference << " " << k.probe;
  }
  // Empty maps give the neutral 1/1, while a 1 x 1 map with no cell defined in both gives 0/1.
  reference->mapWidth = reference->mapHeight = probe->mapWidth = probe->mapHeight = 0;
  int64_t sum = -1, divisor = -1;
  mapAgreement(*reference, *probe, sum, divisor);
  EXPECT_EQ(sum, 1);
  EXPECT_EQ(divisor, 1);
}

TEST(Scoring, DensityFactorAndNormalisation) {
  // The cases fit 255 for density differences under 15 and 255 minus the difference from 15 on: 15
  // gives 240, 30 gives 225, 255 gives 0.
  for (const auto& [a, b, f] : {std::tuple{100, 100, 255}, {100, 110, 255}, {100, 114, 255},
                                 {100, 115, 240}, {130, 100, 225}, {0, 255, 0}}) {
    EXPECT_EQ(densityFactor(a, b), f) << a << " " << b;
  }
  auto ctx = newContext();  // pairNormLimit 100, pairNormScale 200
  // The cases fit 200 * raw / max(entries, 100): 200 * 50 / 101 is 99, 200 * 50 / 400 is 25.
  EXPECT_EQ(normalisePairScore(50, 100, *ctx), 100);  // up to the limit: twice
  EXPECT_EQ(normalisePairScore(50, 101, *ctx), 200 * 50 / 101);
  EXPECT_EQ(normalisePairScore(50, 400, *ctx), 25);
}

TEST(MatchTrace, RecordsEveryStageWithoutChangingTheOutcome) {
  auto ctx = newContext();
  auto reference = gridPrint(21);
  auto probe = turned(*gridPrint(21), 12, 180, 200, 9, -6);
  MatchResult plain{}, traced{};
  plain.request = traced.request = kRequestPairs;
  // Both runs ask for pairs so their pair counts can be compared. directedScore leaves slot 3
  // moved, so both slots are prepared again before the traced run.
  const int without = directedScore(*ctx, *reference, *probe, 0, &plain);
  MatchWorkArea* a = ensureMatchWorkArea(*ctx);
  prepareBoth(*a, *ctx, *reference, *probe);
  MatchTrace t;
  const int with = matchPrepared(a->slot(1), a->slot(3), 0, &traced, *a, *ctx, &t);
  EXPECT_EQ(with, without);
  EXPECT_GT(with, 0);
  EXPECT_EQ(traced.pairCount, plain.pairCount);
  EXPECT_EQ(t.score, with);
  EXPECT_EQ(t.reached, MatchStage::kScoring);
  EXPECT_EQ(t.stoppedAt, MatchStage::kNone);
  EXPECT_EQ(t.rotation, traced.rotation);
  EXPECT_EQ(t.translationX, traced.translationX);
  EXPECT_EQ(t.translationY, traced.translationY);
  EXPECT_TRUE(t.mapFactor == false);  // the turned copy has no map
  // Each stage keeps a subset of the one before: candidates, then accepted, then confirmed.
  EXPECT_GE(t.candidates, t.accepted);
  EXPECT_GE(t.accepted, t.confirmed);
  EXPECT_GT(t.confirmed, 0);
  EXPECT_EQ(t.referenceEntries, a->slot(1).entryCount);
  EXPECT_EQ(t.confirmedPairs.normalised, normalisePairScore(t.confirmedPairs.raw, t.referenceEntries, *ctx));
  // Passing the adjusted raw score through calibration must give the final score exactly.
  EXPECT_EQ(calibrateScore(*ctx, t.adjusted), with);

  // A threshold no pair score reaches stops the comparison at the first stage.
  prepareBoth(*a, *ctx, *reference, *probe);
  MatchTrace stopped;
  // The first stage runs as in the full comparison, so its calibrated score is the same as in the
  // traced run before it.
  EXPECT_EQ(matchPrepared(a->slot(1), a->slot(3), 1000000, nullptr, *a, *ctx, &stopped), 0);
  EXPECT_EQ(stopped.stoppedAt, MatchStage::kPairVotes);
  EXPECT_EQ(stopped.reached, MatchStage::kPairVotes);
  EXPECT_EQ(stopped.pairVotes.calibrated, t.pairVotes.calibrated);
  EXPECT_STREQ(matchStageName(stopped.stoppedAt), "pair votes");
}

}  // namespace
}  // namespace tamsek

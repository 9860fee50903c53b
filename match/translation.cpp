// Translation, after the probe is turned: candidates whose pair lines still
// agree and whose two ends need nearly the same shift vote with their weight
// for that shift, one histogram per axis (bin 1024 = no shift); the peak of
// each smoothed histogram is refined to the centroid of its strong bins.
#include <algorithm>
#include <cstring>

#include "core/angles.h"
#include "match/match_stages.h"

namespace tamsek {

namespace {

// Smoothing: bin i becomes the sum of the ten bins i - 5 .. i + 4; bins too
// near either end for a whole window stay 0.
constexpr int kWindowBelow = 5;
constexpr int kWindowSize = 10;
constexpr int kFirstSmoothedBin = kWindowBelow;
constexpr int kLastSmoothedBin = kTranslationBins - kWindowBelow - 1;
// The centroid looks at the bins from 10 below the peak to 9 above it (never
// past bin 2046), taking those above two thirds of the peak.
constexpr int kCentroidRadius = 10;
constexpr int64_t kStrongShareNumerator = 2, kStrongShareDenominator = 3;

}  // namespace

bool voteTranslations(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
                      MatchWorkArea& area, const Context& ctx, int64_t& score) {
  const FeatureSet& rf = reference.features;
  const FeatureSet& pf = probe.features;
  const int dTol = ctx.distanceTolerance;
  std::memset(area.translationX, 0, sizeof area.translationX);
  std::memset(area.translationY, 0, sizeof area.translationY);
  area.accepted.clear();
  const MatchCandidate* cand = area.candidates.data();
  const int candidateCount = area.candidates.size();
  for (int c = 0; c < candidateCount; ++c) {
    const PairEntry& r = reference.entries[cand[c].referenceEntry];
    const PairEntry& p = probe.entries[cand[c].probeEntry];
    if (orientationDistance(r.lineAngle, p.lineAngle) >= ctx.angleTolerance) continue;
    const int64_t dxF = int64_t{rf.x[r.first]} - pf.x[p.first];
    const int64_t dxS = int64_t{rf.x[r.second]} - pf.x[p.second];
    const int64_t dyF = int64_t{rf.y[r.first]} - pf.y[p.first];
    const int64_t dyS = int64_t{rf.y[r.second]} - pf.y[p.second];
    if (abs64(dxF - dxS) >= dTol || abs64(dyF - dyS) >= dTol || abs64(dxS) >= kTranslationReach ||
        abs64(dyS) >= kTranslationReach || abs64(dxF) >= kTranslationReach) {
      continue;
    }
    if (abs64(dyF) < kTranslationReach) {
      area.translationX[kTranslationReach + (dxF + dxS) / 2] += cand[c].weight;
      area.translationY[kTranslationReach + (dyF + dyS) / 2] += cand[c].weight;
    }
    if (!area.accepted.push(c)) return false;
  }
  score = bestWeightPerReferenceEntry(cand, area.accepted.data(), area.accepted.size());
  return true;
}

int translationPeak(const int32_t* histogram, int32_t* smoothed) {
  int64_t run = 0;
  for (int k = 0; k < kWindowSize; ++k) run += histogram[k];  // the window of the first smoothed bin
  for (int i = 0; i < kTranslationBins; ++i) smoothed[i] = 0;
  for (int i = kFirstSmoothedBin; i <= kLastSmoothedBin; ++i) {
    smoothed[i] = static_cast<int32_t>(run);
    run += histogram[i + kWindowSize - kWindowBelow] - histogram[i - kWindowBelow];
  }
  int peak = 0;
  for (int i = 1; i < kTranslationBins; ++i) {
    if (smoothed[i] > smoothed[peak]) peak = i;
  }
  const int64_t limit = kStrongShareNumerator * smoothed[peak] / kStrongShareDenominator;
  int64_t sum = 0, weightSum = 0;
  const int hi = std::min(kTranslationBins - 1, peak + kCentroidRadius);
  for (int i = std::max(peak - kCentroidRadius, 0); i < hi; ++i) {
    if (smoothed[i] > limit) {
      sum += int64_t{i} * smoothed[i];
      weightSum += smoothed[i];
    }
  }
  return weightSum > 0 ? static_cast<int>(sum / weightSum - kTranslationReach) : 0;
}

}  // namespace tamsek

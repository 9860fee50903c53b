// Rotation, the second stage of a comparison: the pair votes of the first
// stage, one bin per 1.5-degree step, are smoothed over their neighbours (the
// minutia directions of two impressions disagree by a few steps); the peak
// among the bins the rotation range allows is refined to the vote-weighted
// centroid of the strong bins around it.
#include <algorithm>
#include <cstring>

#include "core/angles.h"
#include "match/match_stages.h"

namespace tamsek {

namespace {

// Each bin becomes the sum of the nine bins centred on it (+-6 degrees).
constexpr int kSmoothingRadius = 4;
// The centroid looks at the 21 bins centred on the peak (+-15 degrees).
constexpr int kCentroidRadius = 10;
// Bins with this many smoothed votes or fewer never count toward the centroid.
constexpr int32_t kCentroidMinimumVotes = 20;
// The centroid is rounded to the nearest bin through hundredths.
constexpr int64_t kCentroidScale = 100;

}  // namespace

void setRotationMask(MatchWorkArea& area, const Context& ctx) {
  const int m = std::clamp(ctx.rotationRange, 0, kHalfTurn);
  std::memset(area.rotationMask, 0, sizeof area.rotationMask);
  for (int i = 0; i < m; ++i) area.rotationMask[i] = 1;
  for (int i = kFullTurn - m; i < kFullTurn; ++i) area.rotationMask[i] = 1;
}

RotationEstimate estimateRotation(const int32_t* votes, const uint8_t* mask, int32_t* smoothed) {
  for (int i = 0; i < kFullTurn; ++i) {
    int64_t v = 0;
    for (int k = -kSmoothingRadius; k <= kSmoothingRadius; ++k) v += votes[wrapDirection(i + k)];
    smoothed[i] = static_cast<int32_t>(v);
  }
  RotationEstimate e;
  for (int i = 0; i < kFullTurn; ++i) {
    if (mask[i] && smoothed[i] > e.peakVotes) {
      e.peakVotes = smoothed[i];
      e.peak = i;
    }
  }
  // Bins above half the peak's votes (and above the noise floor) weigh in by
  // how far they rise above that half.
  const int32_t half = e.peakVotes / 2;
  int64_t weightSum = 0, moment = 0;
  for (int k = 0; k <= 2 * kCentroidRadius; ++k) {
    const int32_t v = smoothed[wrapDirection(e.peak - kCentroidRadius + k)];
    if (v > half && v > kCentroidMinimumVotes) {
      weightSum += v - half;
      moment += int64_t{v - half} * (e.peak + k);
    }
  }
  // Without any bin passing the centroid test the peak itself is taken.
  e.fromCentroid = weightSum > 0;
  e.rotation = e.fromCentroid ? wrapDirection((moment * kCentroidScale / weightSum + kCentroidScale / 2) /
                                                  kCentroidScale -
                                              kCentroidRadius)
                              : e.peak;
  return e;
}

}  // namespace tamsek

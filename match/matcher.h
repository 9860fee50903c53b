// The minutiae matcher: each feature set becomes a list of minutia pairs
// described by length and by the angles the pair's line makes with its two
// minutiae; agreeing pairs of two sets vote for a rotation and a translation,
// the probe is moved onto the reference and the score is recomputed from the
// pairs that still agree. Every stage can stop early below a threshold.
#pragma once

#include <cstdint>

#include "core/angles.h"
#include "core/context.h"
#include "core/feature_set.h"
#include "match/grow_list.h"

namespace tamsek {

struct MatchWorkArea;
struct MatchTrace;

inline constexpr int kMaxPairEntries = 5000;  // entries per prepared set
inline constexpr int kAngleBuckets = kFullTurn;  // one per relativeFirst value
inline constexpr int kMaxMatchedPairs = 1024;
inline constexpr int32_t kRequestPairs = 4120;  // MatchResult::request: list matched minutiae
inline constexpr int32_t kRequestScore = 20;    // what the entry points write

// One directed minutia pair. All angles in 1.5-degree units.
struct PairEntry {
  int32_t distance;        // approxHypot of the coordinate differences
  int32_t lineAngle;       // 0..119, the pair's line without direction
  int32_t relativeFirst;   // 0..239, line direction relative to the first minutia
  int32_t relativeSecond;  // 0..239, reverse line direction relative to the second
  int32_t first;           // minutia indices
  int32_t second;
};

// A reference to a pair entry, carrying the keys the first stage compares so
// that its inner loop reads one small contiguous array per bucket.
struct BucketItem {
  uint16_t entry;
  int16_t distance;
  int16_t relativeSecond;
  int16_t relativeFirst;
};

struct PreparedFeatureSet {
  FeatureSet features;
  PairEntry entries[kMaxPairEntries];
  GrowList<BucketItem> buckets[kAngleBuckets];  // by relativeFirst, in entry order
  int32_t entryCount;
  int32_t distanceBound;  // one above the longest used reference pair
  int32_t coreIndex;      // singular point index of the core, -1 when none
  int32_t hasCore;
  int32_t coreDistance[kMaxMinutiae];
  int32_t centreX;  // middle of the minutiae's bounding box
  int32_t centreY;
  // The probe side keeps its buckets in this form instead of `buckets`: the
  // bucketed entries laid end to end, twice over, so that any window of
  // buckets around the circle is one contiguous run (one array per key, for
  // the first stage's vectorised comparison); flatStart[b] is where bucket b
  // begins in the first copy.
  int16_t flatDistance[2 * kMaxPairEntries + 8];
  int16_t flatSecond[2 * kMaxPairEntries + 8];
  int16_t flatFirst[2 * kMaxPairEntries + 8];
  uint16_t flatEntry[2 * kMaxPairEntries + 8];
  int32_t flatStart[kAngleBuckets + 1];
};

struct MatchCandidate {
  int8_t weight;  // stored weight; see matchPrepared
  uint16_t probeEntry;
  uint16_t referenceEntry;
};

struct MatchResult {
  int32_t request;  // kRequestPairs asks for the matched minutiae
  int32_t score;
  int32_t rotation;      // 0..239, turns the probe onto the reference
  int32_t translationX;  // added to the turned probe
  int32_t translationY;
  int32_t pairCount;
  uint16_t referenceMinutia[kMaxMatchedPairs];
  uint16_t probeMinutia[kMaxMatchedPairs];
};

// Builds the reference pair index of `slot.features`: pairs with
// minPairDistance <= d < maxPairDistance, the shortest referencePairLimit / 2
// of them when there are that many, each as two mirrored entries; the core
// when coreFactorOn is set. Returns 0 or kOutOfMemory.
int prepareReference(MatchWorkArea& area, PreparedFeatureSet& slot, const Context& ctx);

// Builds the probe pair index of `slot.features`: pairs with
// minPairDistance < d < distanceBound in enumeration order, one entry each,
// up to probePairLimit; the core when `referenceHasCore`; the centre.
// Returns 0 or kOutOfMemory.
int prepareProbe(MatchWorkArea& area, PreparedFeatureSet& slot, int distanceBound,
                 bool referenceHasCore, const Context& ctx);

// Sets the rotation mask from rotationRange m: bins 0..m-1 and 240-m..239.
void setRotationMask(MatchWorkArea& area, const Context& ctx);

// Compares a prepared probe with a prepared reference. Moves the probe's
// minutiae, pair line angles and map onto the reference (a probe slot serves
// one comparison). Writes the rotation and translation into `result` (when
// given) as each stage finds them, and the matched minutia pairs when
// result->request is kRequestPairs. Returns the calibrated score, 0 when a
// stage falls below `threshold`, or kOutOfMemory when a list cannot grow.
// With `trace`, records what every stage found (match_trace.h).
int matchPrepared(PreparedFeatureSet& reference, PreparedFeatureSet& probe, int threshold,
                  MatchResult* result, MatchWorkArea& area, const Context& ctx,
                  MatchTrace* trace = nullptr);

}  // namespace tamsek

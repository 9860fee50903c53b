// The matcher's per-context scratch area: three prepared feature set slots,
// growable lists and histograms. Created on the first comparison of a context,
// kept warm (lists keep their grown capacity) and freed with the context.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "match/matcher.h"

namespace tamsek {

inline constexpr int kTranslationBins = 2048;

struct PairRecord {  // a qualifying reference pair before sorting
  uint16_t distance;
  uint16_t first;
  uint16_t second;
};

struct MatchWorkArea {
  PreparedFeatureSet slots[3];  // slot(1), slot(2), slot(3)
  PreparedFeatureSet& slot(int n) { return slots[n - 1]; }

  GrowList<PairRecord> pairs;         // qualifying reference pairs
  GrowList<PairRecord> sortedPairs;   // the same, by distance
  GrowList<int32_t> distanceHistogram;
  GrowList<MatchCandidate> candidates;
  GrowList<int32_t> accepted;   // candidate numbers that passed the second stage
  GrowList<int32_t> confirmed;  // candidate numbers confirmed after the move
  GrowList<uint8_t> absorbed;   // per confirmed candidate: taken by a cluster
  GrowList<int32_t> members;    // the cluster being grown
  int32_t translationX[kTranslationBins];
  int32_t translationY[kTranslationBins];
  int32_t translationScratch[kTranslationBins];
  uint8_t windowMask[2 * kMaxPairEntries];  // first-stage scratch
  int32_t bucketFill[kAngleBuckets];         // probe bucket sort
  int32_t rotationHistogram[kFullTurn];  // one bin per 1.5-degree step
  int32_t rotationScratch[kFullTurn];
  uint8_t rotationMask[kFullTurn];
  uint8_t mapScratch[kMaxMapSide][kMaxMapSide];

  // Per-entry stamps used by cluster scoring (reference and probe side).
  int32_t referenceStamp[kMaxPairEntries];
  int32_t probeStamp[kMaxPairEntries];
  int32_t keyStamp[kMaxPairEntries];
  int32_t keyBest[kMaxPairEntries];
  int32_t stamp;

  // First-stage weight by (distance difference, first angle difference,
  // second angle difference) for the tolerances it was built for.
  GrowList<int32_t> weightTable;
  int32_t weightTableDistance;
  int32_t weightTableAngle;
  int32_t weightTableValid;
};

// Returns the context's work area, creating it on first use; none when memory
// runs out.
MatchWorkArea* ensureMatchWorkArea(Context& ctx);

// Frees a work area; none is accepted.
void destroyMatchWorkArea(MatchWorkArea* area);

}  // namespace tamsek

/*
 * Builds a context's matcher scratch area once and returns the cached one afterwards. It allocates
 * without throwing, resets every feature set slot, reserves every growable list and zeroes the
 * per-entry stamps. Only then does it store the area and its release function on the context. Any
 * failed allocation or reservation frees the area and yields null.
 */
#include "match/work_area.h"

#include <new>

namespace tamsek {

namespace {

bool initialise(MatchWorkArea& a) {
  for (PreparedFeatureSet& s : a.slots) {
    clearFeatureSet(s.features);
    s.entryCount = 0;
    s.distanceBound = 0;
    s.coreIndex = -1;
    s.hasCore = 0;
    s.centreX = s.centreY = 0;
    for (GrowList<BucketItem>& b : s.buckets) {
      // A failing bucket reservation stops setup at once; the caller then deletes the whole area.
      if (!b.init(40, 20)) return false;
    }
  }
  a.stamp = 0;
  a.weightTableValid = 0;
  for (int i = 0; i < kFullTurn; ++i) a.rotationMask[i] = 1;
  // The && chain stops at the first list that cannot reserve, so the lists after it are never set
  // up. The weight table starts with no capacity, matching weightTableValid of 0.
  return a.pairs.init(2500, 500) && a.sortedPairs.init(2500, 500) &&
         a.distanceHistogram.init(400, 100) && a.candidates.init(1500, 500) &&
         a.accepted.init(800, 500) && a.confirmed.init(800, 500) && a.absorbed.init(800, 500) &&
         a.members.init(256, 256) && a.weightTable.init(0, 1);
}

}  // namespace

MatchWorkArea* ensureMatchWorkArea(Context& ctx) {
  if (ctx.matchWorkArea) return ctx.matchWorkArea;
  // The stamps and histograms are set before use; only the lists need setup.
  MatchWorkArea* a = new (std::nothrow) MatchWorkArea;
  if (!a) return nullptr;
  if (!initialise(*a)) {
    delete a;
    return nullptr;
  }
  for (int i = 0; i < kMaxPairEntries; ++i) {
    a->referenceStamp[i] = a->probeStamp[i] = a->keyStamp[i] = 0;
  }
  ctx.matchWorkArea = a;
  // The context calls this when it is freed, which pairs the new with its delete.
  ctx.releaseMatchWorkArea = destroyMatchWorkArea;
  return a;
}

void destroyMatchWorkArea(MatchWorkArea* area) { delete area; }

}  // namespace tamsek

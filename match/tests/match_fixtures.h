// Synthetic feature sets and helpers shared by the matcher and merge tests.
#pragma once

#include <algorithm>
#include <memory>
#include <random>

#include "core/context.h"
#include "core/tables.h"
#include "core/feature_set.h"
#include "match/matcher.h"
#include "match/work_area.h"

namespace tamsek::testing {

struct ContextDeleter {
  void operator()(Context* c) const { freeContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;
inline ContextPtr newContext() { return ContextPtr(createContext()); }

inline std::unique_ptr<FeatureSet> emptySet() {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = 100;
  return f;
}

inline std::unique_ptr<FeatureSet> copyOf(const FeatureSet& s) {
  auto f = emptySet();
  copyFeatureSet(*f, s);
  return f;
}

inline void addMinutia(FeatureSet& f, int x, int y, int direction, int variation = 50) {
  const int m = f.minutiaCount++;
  f.x[m] = x;
  f.y[m] = y;
  f.direction[m] = direction;
  f.type[m] = m & 1;
  f.variation[m] = variation;
}

// A print-like set: minutiae on a jittered grid (at least ~29 px apart), random
// directions, and a smooth orientation map.
inline std::unique_ptr<FeatureSet> gridPrint(unsigned seed, int columns = 6, int rows = 7) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> jitter(-8, 8), dir(0, 239), var(45, 55);
  auto f = emptySet();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      addMinutia(*f, 60 + c * 45 + jitter(rng), 60 + r * 45 + jitter(rng), dir(rng), var(rng));
    }
  }
  f->mapWidth = 24;
  f->mapHeight = 28;
  for (int i = 0; i < f->mapHeight; ++i) {
    for (int j = 0; j < f->mapWidth; ++j) f->orientationMap[i][j] = (i * 3 + j * 2) % 120;
  }
  return f;
}

// The set turned by `bins` (1.5-degree units, the direction sense) about
// (cx, cy) and then shifted by (sx, sy); the map is dropped.
inline std::unique_ptr<FeatureSet> turned(const FeatureSet& s, int bins, int cx, int cy, int sx,
                                          int sy) {
  auto f = copyOf(s);
  const int b = ((bins % 240) + 240) % 240;
  const int64_t si = kSine[b], co = kCosine[b];
  auto rnd = [](int64_t v) { return (v < 0 ? v - 5000 : v + 5000) / 10000; };
  for (int m = 0; m < f->minutiaCount; ++m) {
    const int64_t dx = s.x[m] - cx, dy = s.y[m] - cy;
    f->x[m] = static_cast<int>(cx + rnd(dx * co - dy * si)) + sx;
    f->y[m] = static_cast<int>(cy + rnd(dy * co + dx * si)) + sy;
    f->direction[m] = (s.direction[m] + b) % 240;
  }
  f->mapWidth = f->mapHeight = 0;
  return f;
}

// One directed comparison as the merge runs it: `reference` in slot 1,
// `probe` in slot 3.
inline int directedScore(Context& c, const FeatureSet& reference, const FeatureSet& probe,
                         int threshold, MatchResult* result = nullptr) {
  MatchWorkArea* a = ensureMatchWorkArea(c);
  if (!a) return kOutOfMemory;
  setRotationMask(*a, c);
  copyFeatureSet(a->slot(1).features, reference);
  prepareReference(*a, a->slot(1), c);
  copyFeatureSet(a->slot(3).features, probe);
  prepareProbe(*a, a->slot(3), a->slot(1).distanceBound, a->slot(1).coreIndex != -1, c);
  return matchPrepared(a->slot(1), a->slot(3), threshold, result, *a, c);
}

}  // namespace tamsek::testing

// Pair indexes of the two sides of a comparison. Each feature set becomes a
// list of minutia pairs described by length and by the angles their line makes
// with the two minutiae, bucketed by the first of those angles; the reference
// keeps its shortest pairs in both senses, the probe its pairs in enumeration
// order, stored flat for the first stage.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/angles.h"
#include "core/geometry.h"
#include "match/match_stages.h"

namespace tamsek {

namespace {

constexpr int kLengthOutOfRange = 8193;  // what approxHypot answers for huge offsets

// approxHypot for squared lengths below 2^16, by table: floor(sqrt(s)) with
// the lowest bit set. Pair lengths used by the matcher lie well inside it.
constexpr int kShortSquares = 1 << 16;
constexpr std::array<uint8_t, kShortSquares> kShortLengths = [] {
  std::array<uint8_t, kShortSquares> t{};
  for (int root = 0; root < 256; ++root) {
    for (int s = root * root; s < (root + 1) * (root + 1) && s < kShortSquares; ++s) {
      t[s] = static_cast<uint8_t>(root | 1);
    }
  }
  return t;
}();

int pairLength(const FeatureSet& f, int j, int k) {
  const int64_t dx = abs64(int64_t{f.x[j]} - f.x[k]);
  const int64_t dy = abs64(int64_t{f.y[j]} - f.y[k]);
  if (dx >= kLengthOutOfRange || dy >= kLengthOutOfRange) return kLengthOutOfRange;
  const int64_t s = dx * dx + dy * dy;
  if (s < kShortSquares) return kShortLengths[s];
  return approxHypot(static_cast<int>(dx), static_cast<int>(dy));
}

PairEntry pairEntry(const FeatureSet& f, int j, int k, int distance) {
  const int a = pointDirection(f.x[j], f.y[j], f.x[k], f.y[k]);
  PairEntry e;
  e.distance = distance;
  e.lineAngle = orientationOf(a);
  e.relativeFirst = wrapDirection(int64_t{a} - f.direction[j]);
  e.relativeSecond = wrapDirection(int64_t{oppositeDirection(a)} - f.direction[k]);
  e.first = j;
  e.second = k;
  return e;
}

int minutiaCount(const FeatureSet& f) { return std::clamp(f.minutiaCount, 0, kMaxMinutiae); }

void clearBuckets(PreparedFeatureSet& s) {
  for (GrowList<BucketItem>& b : s.buckets) b.clear();
  s.entryCount = 0;
}

bool addEntry(PreparedFeatureSet& s, const PairEntry& e) {
  const int index = s.entryCount;
  BucketItem item{static_cast<uint16_t>(index), static_cast<int16_t>(e.distance),
                  static_cast<int16_t>(e.relativeSecond), static_cast<int16_t>(e.relativeFirst)};
  if (!s.buckets[e.relativeFirst].push(item)) return false;
  s.entries[index] = e;
  s.entryCount = index + 1;
  return true;
}

// The one singular point of type 1, and every minutia's distance from it.
void findCore(PreparedFeatureSet& s) {
  const FeatureSet& f = s.features;
  s.coreIndex = -1;
  s.hasCore = 0;
  const int singular = std::clamp(f.singularCount, 0, kMaxSingular);
  for (int i = 0; i < singular; ++i) {
    if (f.singularType[i] != 1) continue;
    if (s.coreIndex != -1) {
      s.coreIndex = -1;
      return;
    }
    s.coreIndex = i;
  }
  if (s.coreIndex < 0) return;
  s.hasCore = 1;
  const int n = minutiaCount(f);
  for (int m = 0; m < n; ++m) {
    const int64_t dx = abs64(int64_t{f.x[m]} - f.singularX[s.coreIndex]);
    const int64_t dy = abs64(int64_t{f.y[m]} - f.singularY[s.coreIndex]);
    s.coreDistance[m] = approxHypot(static_cast<int>(std::min<int64_t>(dx, kLengthOutOfRange)),
                                    static_cast<int>(std::min<int64_t>(dy, kLengthOutOfRange)));
  }
}

void findCentre(PreparedFeatureSet& s) {
  const FeatureSet& f = s.features;
  const int n = minutiaCount(f);
  if (n == 0) {
    s.centreX = s.centreY = 0;
    return;
  }
  int minX = f.x[0], maxX = f.x[0], minY = f.y[0], maxY = f.y[0];
  for (int m = 1; m < n; ++m) {
    minX = std::min(minX, f.x[m]);
    maxX = std::max(maxX, f.x[m]);
    minY = std::min(minY, f.y[m]);
    maxY = std::max(maxY, f.y[m]);
  }
  s.centreX = static_cast<int>((int64_t{minX} + maxX) / 2);
  s.centreY = static_cast<int>((int64_t{minY} + maxY) / 2);
}

}  // namespace

int prepareReference(MatchWorkArea& area, PreparedFeatureSet& slot, const Context& ctx) {
  const FeatureSet& f = slot.features;
  const int n = minutiaCount(f);
  clearBuckets(slot);
  slot.distanceBound = 0;
  area.pairs.clear();
  const int minD = ctx.minPairDistance, maxD = std::min(ctx.maxPairDistance, kLengthOutOfRange);
  // Exact bounds on the squared length (see prepareProbe).
  const int64_t shortest = minD <= 0 ? 0 : int64_t{minD - (minD & 1)} * (minD - (minD & 1));
  const int64_t longestSquare = maxD <= 0 ? 0 : int64_t{maxD - (maxD & 1)} * (maxD - (maxD & 1));
  int longest = 0;
  for (int j = 0; j < n; ++j) {
    const int64_t xj = f.x[j], yj = f.y[j];
    for (int k = j + 1; k < n; ++k) {
      const int64_t dx = xj - f.x[k], dy = yj - f.y[k];
      if (dx >= maxD || -dx >= maxD || dy >= maxD || -dy >= maxD) continue;
      const int64_t s = dx * dx + dy * dy;
      if (s >= longestSquare || s < shortest) continue;
      const int d = pairLength(f, j, k);
      if (d < minD || d >= maxD || d >= kLengthOutOfRange) continue;
      if (!area.pairs.push({static_cast<uint16_t>(d), static_cast<uint16_t>(j),
                            static_cast<uint16_t>(k)})) {
        return kOutOfMemory;
      }
      longest = std::max(longest, d);
    }
  }

  const int limit = ctx.referencePairLimit / 2;
  const PairRecord* used = area.pairs.data();
  int usedCount = area.pairs.size();
  if (usedCount >= limit) {
    // Counting sort by length; equal lengths in reverse enumeration order.
    const int bins = longest + 1;
    if (!area.distanceHistogram.reserve(bins) || !area.sortedPairs.reserve(usedCount)) {
      return kOutOfMemory;
    }
    int32_t* start = area.distanceHistogram.data();
    std::fill(start, start + bins, 0);
    for (const PairRecord& p : area.pairs) ++start[p.distance];
    int32_t position = 0;
    for (int d = 0; d < bins; ++d) {
      const int32_t c = start[d];
      start[d] = position;
      position += c;
    }
    PairRecord* sorted = area.sortedPairs.data();
    for (int i = usedCount - 1; i >= 0; --i) {
      const PairRecord& p = area.pairs[i];
      sorted[start[p.distance]++] = p;
    }
    used = sorted;
    usedCount = std::max(limit, 0);
  }

  for (int i = 0; i < usedCount; ++i) {
    const PairRecord& p = used[i];
    if (slot.distanceBound < p.distance) slot.distanceBound = p.distance + 1;
    if (slot.entryCount + 2 > kMaxPairEntries) continue;
    const PairEntry e = pairEntry(f, p.first, p.second, p.distance);
    const PairEntry mirror{e.distance, e.lineAngle, e.relativeSecond, e.relativeFirst, e.second,
                           e.first};
    if (!addEntry(slot, e) || !addEntry(slot, mirror)) return kOutOfMemory;
  }

  if (ctx.coreFactorOn) {
    findCore(slot);
  } else {
    slot.coreIndex = -1;
    slot.hasCore = 0;
  }
  findCentre(slot);
  return kOk;
}

int prepareProbe(MatchWorkArea& area, PreparedFeatureSet& slot, int distanceBound,
                 bool referenceHasCore, const Context& ctx) {
  const FeatureSet& f = slot.features;
  const int n = minutiaCount(f);
  clearBuckets(slot);
  slot.distanceBound = distanceBound;
  const int limit = std::clamp(ctx.probePairLimit, 0, kMaxPairEntries);
  const int minD = ctx.minPairDistance;
  const int bound = std::min(distanceBound, kLengthOutOfRange);
  // Lengths are floor(sqrt(s)) with the lowest bit set (s the squared
  // length), so both bounds translate exactly into bounds on s and only the
  // pairs kept need a square root.
  const int64_t shortest = minD < 0 ? 0 : int64_t{minD + (minD & 1)} * (minD + (minD & 1));
  const int64_t longest = bound <= 0 ? 0 : int64_t{bound - (bound & 1)} * (bound - (bound & 1));
  for (int j = 0; j < n && slot.entryCount < limit; ++j) {
    const int64_t xj = f.x[j], yj = f.y[j];
    for (int k = j + 1; k < n; ++k) {
      const int64_t dx = xj - f.x[k], dy = yj - f.y[k];
      if (dx >= bound || -dx >= bound || dy >= bound || -dy >= bound) continue;
      const int64_t s = dx * dx + dy * dy;
      if (s >= longest || s < shortest) continue;
      slot.entries[slot.entryCount++] = pairEntry(f, j, k, pairLength(f, j, k));
      if (slot.entryCount >= limit) break;
    }
  }
  // The probe's buckets are kept in flat form only: a counting sort by
  // relativeFirst, entries of a bucket in entry order.
  int32_t* start = slot.flatStart;
  std::fill(start, start + kAngleBuckets + 1, 0);
  for (int e = 0; e < slot.entryCount; ++e) ++start[slot.entries[e].relativeFirst + 1];
  for (int b = 0; b < kAngleBuckets; ++b) start[b + 1] += start[b];
  int32_t* next = area.bucketFill;
  std::copy(start, start + kAngleBuckets, next);
  for (int e = 0; e < slot.entryCount; ++e) {
    const PairEntry& entry = slot.entries[e];
    const int position = next[entry.relativeFirst]++;
    slot.flatDistance[position] = static_cast<int16_t>(entry.distance);
    slot.flatSecond[position] = static_cast<int16_t>(entry.relativeSecond);
    slot.flatFirst[position] = static_cast<int16_t>(entry.relativeFirst);
    slot.flatEntry[position] = static_cast<uint16_t>(e);
  }
  const int position = slot.entryCount;
  const size_t half = static_cast<size_t>(position);
  std::memcpy(slot.flatDistance + half, slot.flatDistance, half * sizeof(int16_t));
  std::memcpy(slot.flatSecond + half, slot.flatSecond, half * sizeof(int16_t));
  std::memcpy(slot.flatFirst + half, slot.flatFirst, half * sizeof(int16_t));
  std::memcpy(slot.flatEntry + half, slot.flatEntry, half * sizeof(uint16_t));
  for (size_t i = 2 * half; i < 2 * half + 8; ++i) {  // read past the end by the first stage
    slot.flatDistance[i] = slot.flatSecond[i] = slot.flatFirst[i] = 0;
    slot.flatEntry[i] = 0;
  }
  if (referenceHasCore) {
    findCore(slot);
  } else {
    slot.coreIndex = -1;
    slot.hasCore = 0;
  }
  findCentre(slot);
  return kOk;
}

}  // namespace tamsek

#include "match/matcher.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/geometry.h"
#include "core/tables.h"
#include "match/work_area.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsek {

namespace {

constexpr int kLengthOutOfRange = 8193;  // what approxHypot answers for huge offsets
constexpr int kClusterCap = 255;
constexpr int kStampLimit = 1 << 30;

inline int mod240(int64_t v) {
  int r = static_cast<int>(v % 240);
  return r < 0 ? r + 240 : r;
}

// Difference of two directions on the full circle, 0..120.
inline int circular240(int a, int b) {
  int d = a - b;
  if (d < 0) d = -d;
  return d > 119 ? 240 - d : d;
}

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Rounds a product scaled by 10000 to the nearest integer, halves away from zero.
inline int64_t roundScaled(int64_t v) { return (v < 1 ? v - 5000 : v + 5000) / 10000; }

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
  e.lineAngle = a % 120;
  e.relativeFirst = mod240(int64_t{a} - f.direction[j]);
  e.relativeSecond = mod240(int64_t{(a + 120) % 240} - f.direction[k]);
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

// a * b as a 128-bit value (high and low 64 bits), from 32-bit halves: 32-bit
// targets have no 128-bit integer type.
struct Wide {
  uint64_t high, low;
};
Wide multiplyWide(uint64_t a, uint64_t b) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

// w * f1 * f2 / divisor without overflow for any parameter values, limited to
// INT32_MAX. The operands are weights and factors, never negative once one of
// them is 2^20 or more; the product is formed exactly in 128 bits (a product
// beyond that is far above the limit for any 63-bit divisor).
int64_t scaleWeight(int64_t w, int64_t f1, int64_t f2, int64_t divisor) {
  if (divisor <= 0) divisor = 1;
  if (w < (1 << 20) && f1 < (1 << 20) && f2 < (1 << 20)) return w * f1 * f2 / divisor;
  if (w <= 0 || f1 <= 0 || f2 <= 0) return 0;
  const Wide first = multiplyWide(static_cast<uint64_t>(w), static_cast<uint64_t>(f1));
  const Wide low = multiplyWide(first.low, static_cast<uint64_t>(f2));
  const Wide high = multiplyWide(first.high, static_cast<uint64_t>(f2));
  const uint64_t d = static_cast<uint64_t>(divisor);
  const uint64_t top = low.high + high.low;
  if (high.high != 0 || top < low.high || top >= d) return INT32_MAX;  // quotient of 2^64 or more
  // Long division of (top, low.low) by d; the remainder stays below d < 2^63.
  uint64_t quotient = 0, remainder = top;
  for (int bit = 63; bit >= 0; --bit) {
    remainder = (remainder << 1) | ((low.low >> bit) & 1u);
    quotient <<= 1;
    if (remainder >= d) {
      remainder -= d;
      quotient |= 1;
    }
  }
  return quotient > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(quotient);
}

// First-stage weight table for small tolerances: base - approxHypot3(dd, dJ, dK).
const int32_t* weightTable(MatchWorkArea& a, int distanceTolerance, int angleTolerance) {
  if (distanceTolerance <= 0 || angleTolerance <= 0 ||
      int64_t{distanceTolerance} * angleTolerance * angleTolerance > 65536) {
    return nullptr;
  }
  if (a.weightTableValid && a.weightTableDistance == distanceTolerance &&
      a.weightTableAngle == angleTolerance) {
    return a.weightTable.data();
  }
  const int size = distanceTolerance * angleTolerance * angleTolerance;
  if (!a.weightTable.reserve(size)) return nullptr;
  a.weightTable.resize(size);
  const int64_t base = (int64_t{distanceTolerance} + angleTolerance) * 600 / 1000;
  int32_t* t = a.weightTable.data();
  for (int dd = 0; dd < distanceTolerance; ++dd) {
    for (int dj = 0; dj < angleTolerance; ++dj) {
      for (int dk = 0; dk < angleTolerance; ++dk) {
        const int64_t w = base - approxHypot3(dd, dj, dk);
        t[(dd * angleTolerance + dj) * angleTolerance + dk] = static_cast<int32_t>(w < 0 ? 0 : w);
      }
    }
  }
  a.weightTableDistance = distanceTolerance;
  a.weightTableAngle = angleTolerance;
  a.weightTableValid = 1;
  return t;
}

// Calls visit(i) for each i < count, in order, whose distance and second
// angle lie within the tolerances of (rd, rs); stops when visit returns false.
// The arrays are readable up to 8 items past `count`.
template <typename Visit>
void forEachWindowHit(const int16_t* distance, const int16_t* second, int count, int rd, int rs,
                      int distanceTolerance, int angleTolerance, uint8_t* mask, Visit&& visit) {
#if defined(__SSE2__)
  (void)mask;
  const __m128i zero = _mm_setzero_si128();
  const __m128i vrd = _mm_set1_epi16(static_cast<int16_t>(rd));
  const __m128i vrs = _mm_set1_epi16(static_cast<int16_t>(rs));
  const __m128i vdt = _mm_set1_epi16(static_cast<int16_t>(std::clamp(distanceTolerance, 0, 32767)));
  const __m128i vat = _mm_set1_epi16(static_cast<int16_t>(std::clamp(angleTolerance, 0, 32767)));
  const __m128i v240 = _mm_set1_epi16(240);
  for (int i = 0; i < count; i += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(distance + i));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
    __m128i dd = _mm_sub_epi16(vrd, d);
    dd = _mm_max_epi16(dd, _mm_sub_epi16(zero, dd));
    __m128i dk = _mm_sub_epi16(vrs, s);
    dk = _mm_max_epi16(dk, _mm_sub_epi16(zero, dk));
    dk = _mm_min_epi16(dk, _mm_sub_epi16(v240, dk));
    const __m128i ok = _mm_and_si128(_mm_cmplt_epi16(dd, vdt), _mm_cmplt_epi16(dk, vat));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(ok));
    if (count - i < 8) bits &= (1u << (2 * (count - i))) - 1u;
    while (bits) {
      const int lane = __builtin_ctz(bits) / 2;
      bits &= bits - 1;
      bits &= bits - 1;
      if (!visit(i + lane)) return;
    }
  }
#else
  for (int i = 0; i < count; ++i) {
    int dd = rd - distance[i];
    dd = dd < 0 ? -dd : dd;
    int dk = rs - second[i];
    dk = dk < 0 ? -dk : dk;
    dk = dk > 119 ? 240 - dk : dk;
    mask[i] = static_cast<uint8_t>((dd < distanceTolerance) & (dk < angleTolerance));
  }
  for (int i = 0; i < count; ++i) {
    if (mask[i] && !visit(i)) return;
  }
#endif
}

int nextStamp(MatchWorkArea& a) {
  if (a.stamp >= kStampLimit) {
    std::memset(a.referenceStamp, 0, sizeof a.referenceStamp);
    std::memset(a.probeStamp, 0, sizeof a.probeStamp);
    std::memset(a.keyStamp, 0, sizeof a.keyStamp);
    a.stamp = 0;
  }
  return ++a.stamp;
}

// Peak of a translation histogram after smoothing, as an offset.
int translationPeak(const int32_t* histogram, int32_t* smoothed) {
  int64_t run = 0;
  for (int k = 0; k < 10; ++k) run += histogram[k];  // bins 0..9 = window of bin 5
  for (int i = 0; i < kTranslationBins; ++i) smoothed[i] = 0;
  for (int i = 5; i <= 2042; ++i) {
    smoothed[i] = static_cast<int32_t>(run);
    run += histogram[i + 5] - histogram[i - 5];
  }
  int peak = 0;
  for (int i = 1; i < kTranslationBins; ++i) {
    if (smoothed[i] > smoothed[peak]) peak = i;
  }
  const int64_t limit = int64_t{2} * smoothed[peak] / 3;
  int64_t sum = 0, weightSum = 0;
  const int hi = std::min(2047, peak + 10);
  for (int i = std::max(peak - 10, 0); i < hi; ++i) {
    if (smoothed[i] > limit) {
      sum += int64_t{i} * smoothed[i];
      weightSum += smoothed[i];
    }
  }
  return weightSum > 0 ? static_cast<int>(sum / weightSum - 1024) : 0;
}

void addMatchedPair(MatchResult& r, int reference, int probe) {
  for (int i = 0; i < r.pairCount; ++i) {
    if (r.referenceMinutia[i] == reference && r.probeMinutia[i] == probe) return;
  }
  if (r.pairCount >= kMaxMatchedPairs) return;
  r.referenceMinutia[r.pairCount] = static_cast<uint16_t>(reference);
  r.probeMinutia[r.pairCount] = static_cast<uint16_t>(probe);
  ++r.pairCount;
}

int mapSide(int v) { return std::clamp(v, 0, kMaxMapSide); }

// Turns the probe map by `rotation` about the probe centre; the map becomes a
// square of its larger side.
void rotateMap(FeatureSet& f, int centreX, int centreY, int rotation, MatchWorkArea& a) {
  const int w = mapSide(f.mapWidth), h = mapSide(f.mapHeight);
  const int side = std::max(w, h);
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      a.mapScratch[i][j] = (i < h && j < w) ? f.orientationMap[i][j] : kNoOrientation;
    }
  }
  const int64_t si = kSine[rotation], co = kCosine[rotation];
  for (int i = 0; i < side; ++i) {
    const int64_t gy = int64_t{16} * i - centreY;
    for (int j = 0; j < side; ++j) {
      const int64_t gx = int64_t{16} * j - centreX;
      const int64_t sc = (centreX + roundScaled(gx * co + gy * si)) / 16;
      const int64_t sr = (centreY + roundScaled(gy * co - gx * si)) / 16;
      uint8_t cell = kNoOrientation;
      if (sc >= 0 && sc < side && sr >= 0 && sr < side) {
        const uint8_t v = a.mapScratch[sr][sc];
        if (v != kNoOrientation) cell = static_cast<uint8_t>(mod240(v + rotation) % 120);
      }
      f.orientationMap[i][j] = cell;
    }
  }
  f.mapWidth = f.mapHeight = side;
}

// Shifts the (square) probe map by a translation in pixels, rounded to cells.
void shiftMap(FeatureSet& f, int tx, int ty, MatchWorkArea& a) {
  auto cells = [](int t) {
    const int r = t % 16;
    return t / 16 + (r >= -7 && r <= 7 ? 0 : (r > 0 ? 1 : -1));
  };
  const int sx = cells(tx), sy = cells(ty);
  const int side = mapSide(f.mapWidth);
  for (int i = 0; i < side; ++i) std::memcpy(a.mapScratch[i], f.orientationMap[i], side);
  for (int i = 0; i < side; ++i) {
    const int si = i - sy;
    for (int j = 0; j < side; ++j) {
      const int sj = j - sx;
      f.orientationMap[i][j] = (si >= 0 && si < side && sj >= 0 && sj < side)
                                   ? a.mapScratch[si][sj]
                                   : kNoOrientation;
    }
  }
}

// Orientation agreement of the two maps as sum / divisor.
void mapAgreement(const FeatureSet& r, const FeatureSet& p, int64_t& sum, int64_t& divisor) {
  const int rw = mapSide(r.mapWidth), rh = mapSide(r.mapHeight);
  const int pw = mapSide(p.mapWidth), ph = mapSide(p.mapHeight);
  const int side = std::max({rw, rh, ph});
  sum = 0;
  divisor = 0;
  if (side == 0) {
    sum = divisor = 1;
    return;
  }
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      if (i >= rh || j >= rw || i >= ph || j >= pw) continue;
      const int a = r.orientationMap[i][j], b = p.orientationMap[i][j];
      if (a == kNoOrientation || b == kNoOrientation) continue;
      int d = (a > b ? a - b : b - a) % 120;
      if (d > 60) d = 120 - d;
      if (d < 5) d = 0;
      else if (d > 50) d = 60;
      sum += 60 - d;
      divisor += 60;
    }
  }
  if (divisor == 0) divisor = 1;
}

}  // namespace

bool scoreClusters(MatchWorkArea& area, int64_t& score) {
  const MatchCandidate* cand = area.candidates.data();
  const int32_t* conf = area.confirmed.data();
  const int confirmedCount = area.confirmed.size();
  int64_t s3 = 0;
  if (!area.absorbed.reserve(confirmedCount) || !area.members.reserve(kClusterCap)) {
    return false;
  }
  uint8_t* absorbed = area.absorbed.data();
  std::memset(absorbed, 0, static_cast<size_t>(confirmedCount));
  int32_t* members = area.members.data();
  for (int seed = 0; seed < confirmedCount; ++seed) {
    if (absorbed[seed]) continue;
    const int id = nextStamp(area);
    int size = 0, distinctReference = 0, distinctProbe = 0;
    auto absorb = [&](int q) {
      const MatchCandidate& c = cand[conf[q]];
      absorbed[q] = 1;
      members[size++] = q;
      if (area.referenceStamp[c.referenceEntry] != id) {
        area.referenceStamp[c.referenceEntry] = id;
        ++distinctReference;
      }
      if (area.probeStamp[c.probeEntry] != id) {
        area.probeStamp[c.probeEntry] = id;
        ++distinctProbe;
      }
    };
    absorb(seed);
    while (size < kClusterCap) {
      bool grew = false;
      for (int q = seed + 1; q < confirmedCount && size < kClusterCap; ++q) {
        if (absorbed[q]) continue;
        const MatchCandidate& c = cand[conf[q]];
        if (area.referenceStamp[c.referenceEntry] == id || area.probeStamp[c.probeEntry] == id) {
          absorb(q);
          grew = true;
        }
      }
      if (!grew) break;
    }
    if (size < 4) {
      int best = cand[conf[members[0]]].weight;
      for (int m = 1; m < size; ++m) best = std::max<int>(best, cand[conf[members[m]]].weight);
      s3 += best;
      continue;
    }
    // One best weight per reference entry (or per probe entry, whichever
    // side has fewer distinct entries).
    const bool byReference = distinctReference <= distinctProbe;
    const int key = nextStamp(area);
    for (int m = 0; m < size; ++m) {
      const MatchCandidate& c = cand[conf[members[m]]];
      const int k = byReference ? c.referenceEntry : c.probeEntry;
      if (area.keyStamp[k] != key) {
        area.keyStamp[k] = key;
        area.keyBest[k] = c.weight;
      } else {
        area.keyBest[k] = std::max<int32_t>(area.keyBest[k], c.weight);
      }
    }
    for (int m = 0; m < size; ++m) {
      const MatchCandidate& c = cand[conf[members[m]]];
      const int k = byReference ? c.referenceEntry : c.probeEntry;
      if (area.keyStamp[k] == key) {
        s3 += area.keyBest[k];
        area.keyStamp[k] = 0;
      }
    }
  }
  score = s3;
  return true;
}

void setRotationMask(MatchWorkArea& area, const Context& ctx) {
  const int m = std::clamp(ctx.rotationRange, 0, 120);
  std::memset(area.rotationMask, 0, sizeof area.rotationMask);
  for (int i = 0; i < m; ++i) area.rotationMask[i] = 1;
  for (int i = 240 - m; i < 240; ++i) area.rotationMask[i] = 1;
}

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

int matchPrepared(PreparedFeatureSet& reference, PreparedFeatureSet& probe, int threshold,
                  MatchResult* result, MatchWorkArea& area, const Context& ctx) {
  const FeatureSet& rf = reference.features;
  FeatureSet& pf = probe.features;
  const int dTol = ctx.distanceTolerance;
  const int aTol = ctx.angleTolerance;
  const bool coreOn = reference.hasCore && probe.hasCore;
  const bool mapOn = ctx.mapFactorOn && mapSide(rf.mapWidth) > 0 && mapSide(rf.mapHeight) > 0 &&
                     mapSide(pf.mapWidth) > 0 && mapSide(pf.mapHeight) > 0;
  const bool variationOn = ctx.variationFactorOn != 0;
  const int referenceCount = reference.entryCount;
  auto normalise = [&](int64_t s) -> int64_t {
    return ctx.pairNormLimit < referenceCount ? int64_t{ctx.pairNormScale} * s / referenceCount
                                              : s * 2;
  };

  // ---- Stage 1: pair agreement and rotation votes.
  int32_t* rot = area.rotationHistogram;
  std::memset(rot, 0, sizeof area.rotationHistogram);
  area.candidates.clear();
  const int32_t* table = weightTable(area, dTol, aTol);
  const int64_t base = (int64_t{dTol} + aTol) * 600 / 1000;
  // Probe buckets whose angle differs from the reference bucket by less than
  // angleTolerance, in the order b - (tolerance - 1) .. b + (tolerance - 1),
  // each at most once.
  const int windowLow = -std::min(aTol - 1, 120);
  const int windowCount = std::min(aTol - 1, 119) - windowLow + 1;
  const int probeItems = probe.flatStart[kAngleBuckets];
  uint8_t* mask = area.windowMask;
  bool grown = true;
  int64_t s1 = 0;
  for (int b = 0; b < kAngleBuckets && windowCount > 0; ++b) {
    const GrowList<BucketItem>& referenceBucket = reference.buckets[b];
    if (referenceBucket.size() == 0) continue;
    const int first = mod240(b + windowLow);
    const int last = first + windowCount;
    const int windowBegin = probe.flatStart[first];
    const int windowEnd = last <= kAngleBuckets ? probe.flatStart[last]
                                                : probeItems + probe.flatStart[last - kAngleBuckets];
    const int windowSize = windowEnd - windowBegin;
    const int16_t* distance = probe.flatDistance + windowBegin;
    const int16_t* second = probe.flatSecond + windowBegin;
    for (const BucketItem& ri : referenceBucket) {
      const PairEntry& r = reference.entries[ri.entry];
      int64_t best = 0;
      const int rd = ri.distance, rs = ri.relativeSecond;
      forEachWindowHit(distance, second, windowSize, rd, rs, dTol, aTol, mask, [&](int i) -> bool {
        const int w0 = windowBegin + i;
        {
          int dd = rd - probe.flatDistance[w0];
          dd = dd < 0 ? -dd : dd;
          const int dK = circular240(rs, probe.flatSecond[w0]);
          const uint16_t probeEntry = probe.flatEntry[w0];
          const int dJ = circular240(b, probe.flatFirst[w0]);
          int64_t w = table ? table[(dd * aTol + dJ) * aTol + dK] : base - approxHypot3(dd, dJ, dK);
          if (w <= 0) return true;
          const PairEntry& p = probe.entries[probeEntry];
          if (coreOn) {
            auto factor = [&](int rm, int pm) -> int64_t {
              int64_t e = abs64(int64_t{reference.coreDistance[rm]} - probe.coreDistance[pm]) -
                          ctx.coreDistanceTolerance;
              if (e < 0) e = 0;
              return std::max<int64_t>(0, ctx.coreWeightMax - e);
            };
            w = scaleWeight(w, factor(r.first, p.first), factor(r.second, p.second),
                            ctx.coreWeightDivisor);
          }
          if (variationOn && w > 0) {
            const int v1 = rf.variation[r.first], v2 = pf.variation[p.first];
            const int v3 = rf.variation[r.second], v4 = pf.variation[p.second];
            if (v1 != -1 && v2 != -1 && v3 != -1 && v4 != -1) {
              const int64_t f1 = std::max<int64_t>(0, ctx.variationWeightMax - abs64(int64_t{v1} - v2));
              const int64_t f2 = std::max<int64_t>(0, ctx.variationWeightMax - abs64(int64_t{v3} - v4));
              w = scaleWeight(w, f1, f2, ctx.variationWeightDivisor);
            }
          }
          if (w <= 0) return true;
          if (!area.candidates.push({static_cast<int8_t>(w), probeEntry, ri.entry})) {
            grown = false;
            return false;
          }
          rot[mod240(int64_t{rf.direction[r.first]} - pf.direction[p.first])] += static_cast<int32_t>(w);
          rot[mod240(int64_t{rf.direction[r.second]} - pf.direction[p.second])] += static_cast<int32_t>(w);
          if (w > best) best = w;
        }
        return true;
      });
      if (!grown) return kOutOfMemory;
      s1 += best;
    }
  }
  if (calibrateScore(ctx, normalise(s1)) < threshold) return 0;

  // ---- Stage 2: rotation, move the probe, translation votes.
  int32_t* smooth = area.rotationScratch;
  for (int i = 0; i < 240; ++i) {
    int64_t v = 0;
    for (int k = -4; k <= 4; ++k) v += rot[mod240(i + k)];
    smooth[i] = static_cast<int32_t>(v);
  }
  int peak = 0;
  int32_t peakValue = 0;
  for (int i = 0; i < 240; ++i) {
    if (area.rotationMask[i] && smooth[i] > peakValue) {
      peakValue = smooth[i];
      peak = i;
    }
  }
  const int32_t half = peakValue / 2;
  int64_t weightSum = 0, moment = 0;
  for (int k = 0; k <= 20; ++k) {
    const int32_t v = smooth[mod240(peak - 10 + k)];
    if (v > half && v > 20) {
      weightSum += v - half;
      moment += int64_t{v - half} * (peak + k);
    }
  }
  // Without any bin passing the centroid test the peak itself is taken.
  const int rotation =
      weightSum > 0 ? mod240((moment * 100 / weightSum + 50) / 100 - 10) : peak;

  const int n = minutiaCount(pf);
  {
    const int i = mod240(240 - rotation);
    const int64_t si = kSine[i], co = kCosine[i];
    const int64_t cx = probe.centreX, cy = probe.centreY;
    for (int m = 0; m < n; ++m) {
      const int64_t dx = pf.x[m] - cx, dy = pf.y[m] - cy;
      pf.x[m] = static_cast<int32_t>(cx + roundScaled(dx * co + dy * si));
      pf.y[m] = static_cast<int32_t>(cy + roundScaled(dy * co - dx * si));
      pf.direction[m] = mod240(int64_t{pf.direction[m]} + rotation);
    }
    for (int e = 0; e < probe.entryCount; ++e) {
      PairEntry& p = probe.entries[e];
      p.lineAngle = mod240(p.lineAngle + rotation) % 120;
    }
  }
  if (result) result->rotation = rotation;
  if (mapOn) rotateMap(pf, probe.centreX, probe.centreY, rotation, area);

  std::memset(area.translationX, 0, sizeof area.translationX);
  std::memset(area.translationY, 0, sizeof area.translationY);
  area.accepted.clear();
  const MatchCandidate* cand = area.candidates.data();
  const int candidateCount = area.candidates.size();
  for (int c = 0; c < candidateCount; ++c) {
    const PairEntry& r = reference.entries[cand[c].referenceEntry];
    const PairEntry& p = probe.entries[cand[c].probeEntry];
    int dl = r.lineAngle - p.lineAngle;
    if (dl < 0) dl = -dl;
    if (dl > 59) dl = 120 - dl;
    if (dl >= aTol) continue;
    const int64_t dxF = int64_t{rf.x[r.first]} - pf.x[p.first];
    const int64_t dxS = int64_t{rf.x[r.second]} - pf.x[p.second];
    const int64_t dyF = int64_t{rf.y[r.first]} - pf.y[p.first];
    const int64_t dyS = int64_t{rf.y[r.second]} - pf.y[p.second];
    if (abs64(dxF - dxS) >= dTol || abs64(dyF - dyS) >= dTol || abs64(dxS) >= 1024 ||
        abs64(dyS) >= 1024 || abs64(dxF) >= 1024) {
      continue;
    }
    if (abs64(dyF) < 1024) {
      area.translationX[1024 + (dxF + dxS) / 2] += cand[c].weight;
      area.translationY[1024 + (dyF + dyS) / 2] += cand[c].weight;
    }
    if (!area.accepted.push(c)) return kOutOfMemory;
  }
  int64_t s2 = 0;
  {
    int runEntry = -1;
    int runBest = 0;
    for (int32_t c : area.accepted) {
      if (cand[c].referenceEntry != runEntry) {
        s2 += runEntry >= 0 ? runBest : 0;
        runEntry = cand[c].referenceEntry;
        runBest = cand[c].weight;
      } else {
        runBest = std::max<int>(runBest, cand[c].weight);
      }
    }
    s2 += runEntry >= 0 ? runBest : 0;
  }
  if (calibrateScore(ctx, normalise(s2)) < threshold) return 0;

  // ---- Stage 3: translation, confirmation and the final score.
  const int tx = translationPeak(area.translationX, area.translationScratch);
  const int ty = translationPeak(area.translationY, area.translationScratch);
  for (int m = 0; m < n; ++m) {
    pf.x[m] += tx;
    pf.y[m] += ty;
  }
  if (result) {
    result->translationX = tx;
    result->translationY = ty;
  }
  int64_t agreement = 1, agreementDivisor = 1;
  if (mapOn) {
    shiftMap(pf, tx, ty, area);
    mapAgreement(rf, pf, agreement, agreementDivisor);
  }
  const bool listPairs = result && result->request == kRequestPairs;
  if (listPairs) result->pairCount = 0;

  area.confirmed.clear();
  for (int32_t c : area.accepted) {
    const PairEntry& r = reference.entries[cand[c].referenceEntry];
    const PairEntry& p = probe.entries[cand[c].probeEntry];
    if (abs64(int64_t{rf.x[r.first]} - pf.x[p.first]) >= dTol ||
        abs64(int64_t{rf.y[r.first]} - pf.y[p.first]) >= dTol ||
        abs64(int64_t{rf.x[r.second]} - pf.x[p.second]) >= dTol ||
        abs64(int64_t{rf.y[r.second]} - pf.y[p.second]) >= dTol) {
      continue;
    }
    if (!area.confirmed.push(c)) return kOutOfMemory;
    if (listPairs) {
      addMatchedPair(*result, r.first, p.first);
      addMatchedPair(*result, r.second, p.second);
    }
  }

  int64_t s3 = 0;
  const int32_t* conf = area.confirmed.data();
  const int confirmedCount = area.confirmed.size();
  if (!ctx.clusterScoringOn) {
    int runEntry = -1;
    int runBest = 0;
    for (int i = 0; i < confirmedCount; ++i) {
      const MatchCandidate& c = cand[conf[i]];
      if (c.referenceEntry != runEntry) {
        s3 += runEntry >= 0 ? runBest : 0;
        runEntry = c.referenceEntry;
        runBest = c.weight;
      } else {
        runBest = std::max<int>(runBest, c.weight);
      }
    }
    s3 += runEntry >= 0 ? runBest : 0;
  } else {
    if (!scoreClusters(area, s3)) return kOutOfMemory;
  }

  int64_t s = normalise(s3);
  if (mapOn) s = s * agreement / agreementDivisor;
  if (ctx.densityFactorOn) {
    int f = 255 - std::abs(int{rf.density} - int{pf.density});
    if (f > 240) f = 255;
    s = s * f / 255;
  }
  const int score = calibrateScore(ctx, s);
  return score < 0 ? 0 : score;
}

}  // namespace tamsek

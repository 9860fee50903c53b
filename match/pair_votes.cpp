// Pair votes, the first stage of a comparison: every reference pair entry
// is compared with the probe entries whose first angle lies within the angle
// tolerance (the neighbouring angle buckets); agreeing pairs become candidates
// with a weight, and each votes with that weight for the rotation that takes
// its probe minutiae onto its reference minutiae. S1 sums each reference
// entry's best weight.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/angles.h"
#include "core/geometry.h"
#include "match/match_stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsek {

namespace {

// The weight of a perfectly agreeing pair is 0.6 of the sum of the two
// tolerances: (distanceTolerance + angleTolerance) * 600 / 1000.
constexpr int64_t kBaseWeightPerMille = 600;

// The weight table is built only while it stays this small (cells).
constexpr int64_t kMaxWeightTableCells = 65536;

int64_t baseWeight(int distanceTolerance, int angleTolerance) {
  return (int64_t{distanceTolerance} + angleTolerance) * kBaseWeightPerMille / 1000;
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
      int64_t{distanceTolerance} * angleTolerance * angleTolerance > kMaxWeightTableCells) {
    return nullptr;
  }
  if (a.weightTableValid && a.weightTableDistance == distanceTolerance &&
      a.weightTableAngle == angleTolerance) {
    return a.weightTable.data();
  }
  const int size = distanceTolerance * angleTolerance * angleTolerance;
  if (!a.weightTable.reserve(size)) return nullptr;
  a.weightTable.resize(size);
  const int64_t base = baseWeight(distanceTolerance, angleTolerance);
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
  const __m128i fullTurn = _mm_set1_epi16(kFullTurn);
  for (int i = 0; i < count; i += 8) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(distance + i));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
    __m128i dd = _mm_sub_epi16(vrd, d);
    dd = _mm_max_epi16(dd, _mm_sub_epi16(zero, dd));
    __m128i dk = _mm_sub_epi16(vrs, s);
    dk = _mm_max_epi16(dk, _mm_sub_epi16(zero, dk));
    dk = _mm_min_epi16(dk, _mm_sub_epi16(fullTurn, dk));  // the shorter way round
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
    dk = foldDirection(dk);
    mask[i] = static_cast<uint8_t>((dd < distanceTolerance) & (dk < angleTolerance));
  }
  for (int i = 0; i < count; ++i) {
    if (mask[i] && !visit(i)) return;
  }
#endif
}

}  // namespace

MatchFactors matchFactors(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
                          const Context& ctx) {
  const FeatureSet& rf = reference.features;
  const FeatureSet& pf = probe.features;
  MatchFactors f;
  f.core = reference.hasCore && probe.hasCore;
  f.map = ctx.mapFactorOn && mapSide(rf.mapWidth) > 0 && mapSide(rf.mapHeight) > 0 &&
          mapSide(pf.mapWidth) > 0 && mapSide(pf.mapHeight) > 0;
  f.variation = ctx.variationFactorOn != 0;
  return f;
}

namespace {

// The core and variation factors applied to a positive base weight.
int64_t applyFactors(int64_t w, const PreparedFeatureSet& reference, const PairEntry& r,
                     const PreparedFeatureSet& probe, const PairEntry& p,
                     const MatchFactors& factors, const Context& ctx) {
  if (factors.core) {
    auto factor = [&](int rm, int pm) -> int64_t {
      int64_t e = abs64(int64_t{reference.coreDistance[rm]} - probe.coreDistance[pm]) -
                  ctx.coreDistanceTolerance;
      if (e < 0) e = 0;
      return std::max<int64_t>(0, ctx.coreWeightMax - e);
    };
    w = scaleWeight(w, factor(r.first, p.first), factor(r.second, p.second),
                    ctx.coreWeightDivisor);
  }
  if (factors.variation && w > 0) {
    const FeatureSet& rf = reference.features;
    const FeatureSet& pf = probe.features;
    const int v1 = rf.variation[r.first], v2 = pf.variation[p.first];
    const int v3 = rf.variation[r.second], v4 = pf.variation[p.second];
    if (v1 != -1 && v2 != -1 && v3 != -1 && v4 != -1) {
      const int64_t f1 = std::max<int64_t>(0, ctx.variationWeightMax - abs64(int64_t{v1} - v2));
      const int64_t f2 = std::max<int64_t>(0, ctx.variationWeightMax - abs64(int64_t{v3} - v4));
      w = scaleWeight(w, f1, f2, ctx.variationWeightDivisor);
    }
  }
  return w;
}

}  // namespace

int64_t candidateWeight(const PreparedFeatureSet& reference, const PairEntry& r,
                        const PreparedFeatureSet& probe, const PairEntry& p,
                        const MatchFactors& factors, const Context& ctx) {
  const int dJ = directionDistance(r.relativeFirst, p.relativeFirst);
  const int dd = std::abs(r.distance - p.distance);
  const int dK = directionDistance(r.relativeSecond, p.relativeSecond);
  if (dJ >= ctx.angleTolerance || dd >= ctx.distanceTolerance || dK >= ctx.angleTolerance) return 0;
  const int64_t w = baseWeight(ctx.distanceTolerance, ctx.angleTolerance) - approxHypot3(dd, dJ, dK);
  if (w <= 0) return 0;
  const int64_t scaled = applyFactors(w, reference, r, probe, p, factors, ctx);
  return scaled > 0 ? scaled : 0;
}

bool votePairs(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
               const MatchFactors& factors, MatchWorkArea& area, const Context& ctx,
               int64_t& score) {
  const FeatureSet& rf = reference.features;
  const FeatureSet& pf = probe.features;
  const int dTol = ctx.distanceTolerance;
  const int aTol = ctx.angleTolerance;
  int32_t* rot = area.rotationHistogram;
  std::memset(rot, 0, sizeof area.rotationHistogram);
  area.candidates.clear();
  score = 0;
  const int32_t* table = weightTable(area, dTol, aTol);
  const int64_t base = baseWeight(dTol, aTol);
  // Probe buckets whose angle differs from the reference bucket by less than
  // angleTolerance, in the order b - (tolerance - 1) .. b + (tolerance - 1),
  // each at most once.
  const int windowLow = -std::min(aTol - 1, kHalfTurn);
  const int windowCount = std::min(aTol - 1, kHalfTurn - 1) - windowLow + 1;
  const int probeItems = probe.flatStart[kAngleBuckets];
  uint8_t* mask = area.windowMask;
  bool grown = true;
  for (int b = 0; b < kAngleBuckets && windowCount > 0; ++b) {
    const GrowList<BucketItem>& referenceBucket = reference.buckets[b];
    if (referenceBucket.size() == 0) continue;
    const int first = wrapDirection(b + windowLow);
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
        int dd = rd - probe.flatDistance[w0];
        dd = dd < 0 ? -dd : dd;
        const int dK = directionDistance(rs, probe.flatSecond[w0]);
        const uint16_t probeEntry = probe.flatEntry[w0];
        const int dJ = directionDistance(b, probe.flatFirst[w0]);
        int64_t w = table ? table[(dd * aTol + dJ) * aTol + dK] : base - approxHypot3(dd, dJ, dK);
        if (w <= 0) return true;
        const PairEntry& p = probe.entries[probeEntry];
        w = applyFactors(w, reference, r, probe, p, factors, ctx);
        if (w <= 0) return true;
        if (!area.candidates.push({static_cast<int8_t>(w), probeEntry, ri.entry})) {
          grown = false;
          return false;
        }
        rot[wrapDirection(int64_t{rf.direction[r.first]} - pf.direction[p.first])] += static_cast<int32_t>(w);
        rot[wrapDirection(int64_t{rf.direction[r.second]} - pf.direction[p.second])] += static_cast<int32_t>(w);
        if (w > best) best = w;
        return true;
      });
      if (!grown) return false;
      score += best;
    }
  }
  return true;
}

}  // namespace tamsek

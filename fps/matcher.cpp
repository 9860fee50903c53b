#include "fps/matcher.h"

#include <algorithm>
#include <cstring>

#include "core/geometry.h"

namespace tamsek::fps {

namespace {

#include "fps/cylinder_tables.inc"

// Relaxation: five rounds, each keeping half of a pair's own similarity and
// taking half from the others' (the published consolidation's values).
constexpr int kRelaxRounds = 5;

// Fixed order of two descriptor sets by content, so that a comparison does
// not depend on which of them the caller gave first.
bool before(const Descriptors& a, const Descriptors& b) {
  if (a.cylinders.size() != b.cylinders.size()) return a.cylinders.size() < b.cylinders.size();
  for (std::size_t i = 0; i < a.cylinders.size(); ++i) {
    const Cylinder& x = a.cylinders[i];
    const Cylinder& y = b.cylinders[i];
    if (x.x != y.x) return x.x < y.x;
    if (x.y != y.y) return x.y < y.y;
    if (x.direction != y.direction) return x.direction < y.direction;
    const int c = std::memcmp(x.bits, y.bits, sizeof x.bits);
    if (c != 0) return c < 0;
  }
  return false;
}

int scoredPairs(int n) { return kScoredPairs[std::clamp(n, 0, 255)]; }

// Distance of two cylinder centres in quarter pixels.
int quarterDistance(const Cylinder& a, const Cylinder& b) {
  const std::int64_t dx = a.x - b.x, dy = a.y - b.y;
  const std::uint64_t d2 = std::uint64_t(16 * (dx * dx + dy * dy));
  return int(integerRoot(std::uint32_t(std::min<std::uint64_t>(d2, 0xFFFFFFFFu))));
}

// Direction of m1 relative to the line from m2 to m1 (0..239).
int bearing(const Cylinder& m1, const Cylinder& m2) {
  const int line = pointDirection(m2.x, m2.y, m1.x, m1.y);
  return (m1.direction - line + 240) % 240;
}

// Agreement 0..4096 of pair (a1, b1) with pair (a2, b2).
int agreement(const Cylinder& a1, const Cylinder& b1, const Cylinder& a2, const Cylinder& b2) {
  const int da = quarterDistance(a1, a2), db = quarterDistance(b1, b2);
  const int d1 = std::abs(da - db);
  if (d1 > 160) return 0;
  const int relA = (a1.direction - a2.direction + 240) % 240, relB = (b1.direction - b2.direction + 240) % 240;
  const int d2 = directionGap(relA, relB);
  const int d3 = directionGap(bearing(a1, a2), bearing(b1, b2));
  const std::int64_t z = std::int64_t{kDistanceAgreement[d1]} * kAngleAgreement[d2] * kAngleAgreement[d3];
  return int(z >> 24);
}

}  // namespace

int compareDescriptors(const Descriptors& first, const Descriptors& second, MatchWork& work) {
  const bool swap = before(second, first);
  const Descriptors& a = swap ? second : first;
  const Descriptors& b = swap ? first : second;
  const int na = int(a.cylinders.size()), nb = int(b.cylinders.size());
  if (na < 2 || nb < 2) return 0;

  // Candidate pairs: every pair with a positive cylinder similarity, best
  // first; ties in a fixed order (similarity, then a's index, then b's).
  work.order.clear();
  work.table.assign(std::size_t(na) * nb, 0);
  for (int i = 0; i < na; ++i) {
    for (int j = 0; j < nb; ++j) {
      const int s = similarity(a.cylinders[i], b.cylinders[j], work.maxTurn);
      work.table[std::size_t(i) * nb + j] = s;
      if (s > 0) work.order.push_back(std::uint32_t(i) * 65536u + std::uint32_t(j));
    }
  }
  std::sort(work.order.begin(), work.order.end(), [&](std::uint32_t p, std::uint32_t q) {
    const int sp = work.table[std::size_t(p >> 16) * nb + (p & 0xFFFF)];
    const int sq = work.table[std::size_t(q >> 16) * nb + (q & 0xFFFF)];
    return sp != sq ? sp > sq : p < q;
  });

  // One-to-one selection of the best pairs, at most min(na, nb).
  const int wanted = std::min(na, nb);
  std::vector<std::uint8_t> usedA(static_cast<std::size_t>(na), 0), usedB(static_cast<std::size_t>(nb), 0);
  work.pairA.clear();
  work.pairB.clear();
  work.relaxed[0].clear();
  for (std::uint32_t p : work.order) {
    const int i = int(p >> 16), j = int(p & 0xFFFF);
    if (usedA[std::size_t(i)] || usedB[std::size_t(j)]) continue;
    usedA[std::size_t(i)] = usedB[std::size_t(j)] = 1;
    work.pairA.push_back(std::int16_t(i));
    work.pairB.push_back(std::int16_t(j));
    work.relaxed[0].push_back(work.table[std::size_t(i) * nb + j]);
    if (int(work.pairA.size()) == wanted) break;
  }
  const int n = int(work.pairA.size());
  if (n < 2) return 0;

  // Agreement of every two selected pairs.
  work.support.assign(std::size_t(n) * n, 0);
  for (int t = 0; t < n; ++t) {
    for (int k = t + 1; k < n; ++k) {
      const int z = agreement(a.cylinders[std::size_t(work.pairA[std::size_t(t)])],
                              b.cylinders[std::size_t(work.pairB[std::size_t(t)])],
                              a.cylinders[std::size_t(work.pairA[std::size_t(k)])],
                              b.cylinders[std::size_t(work.pairB[std::size_t(k)])]);
      work.support[std::size_t(t) * n + k] = work.support[std::size_t(k) * n + t] = z;
    }
  }

  // Relaxation.
  work.relaxed[1].assign(std::size_t(n), 0);
  int from = 0;
  for (int round = 0; round < kRelaxRounds; ++round) {
    const std::vector<std::int32_t>& in = work.relaxed[from];
    std::vector<std::int32_t>& out = work.relaxed[1 - from];
    for (int t = 0; t < n; ++t) {
      std::int64_t sum = 0;
      const std::int32_t* row = &work.support[std::size_t(t) * n];
      for (int k = 0; k < n; ++k) sum += std::int64_t{row[k]} * in[std::size_t(k)];
      const std::int64_t others = sum / (std::int64_t{4096} * (n - 1));
      out[std::size_t(t)] = std::int32_t((in[std::size_t(t)] + others) / 2);
    }
    from = 1 - from;
  }
  const std::vector<std::int32_t>& relaxed = work.relaxed[from];

  // The pairs that kept most of their own similarity (efficiency), then the
  // mean relaxed similarity of the best of them.
  std::vector<int> byEfficiency(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) byEfficiency[std::size_t(t)] = t;
  std::vector<std::int64_t> efficiency(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    const std::int32_t s0 = work.table[std::size_t(work.pairA[std::size_t(t)]) * nb + work.pairB[std::size_t(t)]];
    efficiency[std::size_t(t)] = s0 > 0 ? std::int64_t{relaxed[std::size_t(t)]} * 65536 / s0 : 0;
  }
  std::sort(byEfficiency.begin(), byEfficiency.end(), [&](int p, int q) {
    return efficiency[std::size_t(p)] != efficiency[std::size_t(q)] ? efficiency[std::size_t(p)] > efficiency[std::size_t(q)]
                                                                    : p < q;
  });
  const int scored = std::min(n, scoredPairs(std::min(a.minutiae, b.minutiae)));
  std::int64_t total = 0;
  for (int r = 0; r < scored; ++r) total += relaxed[std::size_t(byEfficiency[std::size_t(r)])];
  return int(total / scoredPairs(std::min(a.minutiae, b.minutiae)));
}

int quickScore(const Descriptors& probe, const Descriptors& candidate, std::vector<std::int32_t>& scratch,
               int maxTurn) {
  const int np = int(probe.cylinders.size());
  if (np < 2 || candidate.cylinders.size() < 2) return 0;
  scratch.assign(std::size_t(np), 0);
  for (int i = 0; i < np; ++i) {
    int best = 0;
    for (const Cylinder& c : candidate.cylinders) best = std::max(best, sampleSimilarity(probe.cylinders[std::size_t(i)], c, maxTurn));
    scratch[std::size_t(i)] = best;
  }
  const int scored = std::min(np, scoredPairs(std::min(probe.minutiae, candidate.minutiae)));
  std::partial_sort(scratch.begin(), scratch.begin() + scored, scratch.end(), std::greater<>());
  std::int64_t total = 0;
  for (int r = 0; r < scored; ++r) total += scratch[std::size_t(r)];
  return int(total / scoredPairs(std::min(probe.minutiae, candidate.minutiae)));
}

}  // namespace tamsek::fps

/*
 * Merges three enrollment samples. Each ordered pair of samples is matched to get minutia pairs
 * and the second sample's minutiae moved into the first's frame. The two directions of each sample
 * pair are then joined and split into one-to-one pairs and conflicts. Conflicts are spread across
 * the three lists until nothing moves, then grouped, and each group is copied from one sample.
 * Clean correspondences become averages of two or three minutiae in the frame of the
 * best-supported sample. Everything is built in heap scratch and written to the output only at the
 * end, so a failure leaves the output untouched.
 */
#include "match/enroll_merge.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "core/angles.h"
#include "match/matcher.h"
#include "match/work_area.h"

namespace tamsek {

namespace {

// A matched pair; `first` is a minutia of the list's first sample.
struct Pair {
  uint16_t first;
  uint16_t second;
};
using PairList = std::vector<Pair>;

constexpr int kComparisons = 6;
// Every ordered pair of distinct samples; a comparison's row here is its index into results,
// views, lists and conflicts.
constexpr int kOrder[kComparisons][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
// Group labels are 16-bit so that samples of any size can be grouped.
constexpr uint16_t kNoGroup = 0xFFFF;

// Linear search of kOrder; gives -1 for a == b or values outside 0..2, which the merge never
// passes.
int comparisonIndex(int a, int b) {
  for (int i = 0; i < kComparisons; ++i) {
    if (kOrder[i][0] == a && kOrder[i][1] == b) return i;
  }
  return -1;
}

// Minutiae of sample b as one comparison moved them onto sample a.
struct View {
  int32_t x[kMaxMinutiae];
  int32_t y[kMaxMinutiae];
  int32_t direction[kMaxMinutiae];
};

// Per-merge storage, allocated once by mergeSamples: one match result and one view per comparison,
// and the merged set that is copied to the caller's output only after every step succeeded.
struct Scratch {
  MatchResult results[kComparisons];
  View views[kComparisons];
  FeatureSet merged;
};

// Turns each pair around so `first` indexes the other sample; the order of pairs is kept.
PairList swapped(const PairList& list) {
  PairList out;
  out.reserve(list.size());
  for (const Pair& p : list) out.push_back({p.second, p.first});
  return out;
}

// Moves every pair of `from` that satisfies `pred` to the end of `to`, in order.
template <typename Pred>
bool moveIf(PairList& from, PairList& to, Pred pred) {
  // Compacts `from` in place so kept pairs keep their order; the returned flag drives the
  // fixed-point loop of step 4.
  bool moved = false;
  size_t keep = 0;
  for (size_t i = 0; i < from.size(); ++i) {
    if (pred(from[i])) {
      to.push_back(from[i]);
      moved = true;
    } else {
      from[keep++] = from[i];
    }
  }
  from.resize(keep);
  return moved;
}

bool shares(const Pair& p, const Pair& q) { return p.first == q.first || p.second == q.second; }

// Splits B into pairs whose minutiae occur in no other pair (left in B) and
// conflicting pairs (moved to K).
void split(PairList& b, PairList& k) {
  // First pass: each head pulls every later pair sharing a minutia with it into K, and goes there
  // itself when it pulled any. Example: B = (1,5),(1,6),(2,7) leaves B = (2,7) and K =
  // (1,6),(1,5).
  size_t i = 0;
  while (i < b.size()) {
    const Pair head = b[i];
    bool any = false;
    size_t keep = i + 1;
    for (size_t q = i + 1; q < b.size(); ++q) {
      if (shares(head, b[q])) {
        k.push_back(b[q]);
        any = true;
      } else {
        b[keep++] = b[q];
      }
    }
    b.resize(keep);
    if (any) {
      k.push_back(head);
      b.erase(b.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // Second pass closes K under sharing: k.size() is reread each round, so pulled pairs are checked
  // too. Example: the chain (1,5),(2,5),(2,8) loses (2,5) and (1,5) in the first pass and (2,8)
  // here.
  for (size_t c = 0; c < k.size(); ++c) {
    const Pair conflict = k[c];
    moveIf(b, k, [&](const Pair& p) { return shares(conflict, p); });
  }
}

struct Source {  // a sample as seen in the best sample's frame
  const int32_t* x;
  const int32_t* y;
  const int32_t* direction;
  // Variation always comes from the sample itself, since a View holds no variation.
  const int32_t* variation;
};

// Appends the mean of n (1..3, the size of dirs) corresponding minutiae, one per source; x, y and
// variation are truncated 64-bit means and the direction goes through circularMean. Once the set
// holds kMaxMinutiae minutiae, further calls add nothing.
void appendAverage(FeatureSet& out, const Source* sources, const int* index, int n) {
  if (out.minutiaCount >= kMaxMinutiae) return;
  int64_t x = 0, y = 0, v = 0;
  int dirs[3];
  for (int i = 0; i < n; ++i) {
    x += sources[i].x[index[i]];
    y += sources[i].y[index[i]];
    v += sources[i].variation[index[i]];
    dirs[i] = sources[i].direction[index[i]];
  }
  const int m = out.minutiaCount++;
  out.x[m] = static_cast<int32_t>(x / n);
  out.y[m] = static_cast<int32_t>(y / n);
  out.direction[m] = circularMean(dirs, n);
  out.variation[m] = static_cast<int32_t>(v / n);
}

int merge(const FeatureSet* const samples[3], FeatureSet& output, MatchWorkArea& area,
          const Context& ctx, Scratch& sc) {
  int count[3];
  // Clamped so that copies and label arrays stay within the fixed minutia arrays.
  for (int s = 0; s < 3; ++s) count[s] = std::clamp(samples[s]->minutiaCount, 0, kMaxMinutiae);

  // 1. Six directed comparisons, each of which must reach the threshold.
  PairList lists[kComparisons], conflicts[kComparisons];
  for (int c = 0; c < kComparisons; ++c) {
    const int a = kOrder[c][0], b = kOrder[c][1];
    // Each comparison rebuilds slot 1 as reference for sample a and slot 3 as probe for sample b,
    // so nothing carries over from the previous comparison.
    setRotationMask(area, ctx);
    PreparedFeatureSet& reference = area.slot(1);
    PreparedFeatureSet& probe = area.slot(3);
    copyFeatureSet(reference.features, *samples[a]);
    if (prepareReference(area, reference, ctx) != kOk) return kOutOfMemory;
    copyFeatureSet(probe.features, *samples[b]);
    if (prepareProbe(area, probe, reference.distanceBound, reference.coreIndex != -1, ctx) != kOk) {
      return kOutOfMemory;
    }
    MatchResult& r = sc.results[c];
    r.request = kRequestPairs;
    r.pairCount = 0;
    const int s = matchPrepared(reference, probe, ctx.enrollThreshold, &r, area, ctx);
    if (s < 0) return s;
    // The probe's coordinates after matching are sample b in a's frame; they are kept before the
    // threshold test, but are used only when all six comparisons pass.
    std::copy_n(probe.features.x, count[b], sc.views[c].x);
    std::copy_n(probe.features.y, count[b], sc.views[c].y);
    std::copy_n(probe.features.direction, count[b], sc.views[c].direction);
    // One comparison below enrollThreshold rejects the whole merge while the caller's output is
    // still untouched.
    if (s < ctx.enrollThreshold) return kNoMatch;
    for (int i = 0; i < r.pairCount; ++i) {
      lists[c].push_back({r.referenceMinutia[i], r.probeMinutia[i]});
    }
  }

  // 2. Reconcile both directions of each sample pair into one-to-one lists.
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
    PairList& forward = lists[comparisonIndex(a, b)];
    PairList& backward = lists[comparisonIndex(b, a)];
    PairList& backwardConflicts = conflicts[comparisonIndex(b, a)];
    // forward holds a-first pairs and backward b-first pairs. Pairs present in both are dropped
    // from forward, and the rest of forward is added to backward turned around, so backward
    // becomes the union without repeats.
    for (const Pair& p : backward) {
      auto it = std::find_if(forward.begin(), forward.end(), [&](const Pair& q) {
        return q.first == p.second && q.second == p.first;
      });
      if (it != forward.end()) forward.erase(it);
    }
    for (const Pair& q : forward) backward.push_back({q.second, q.first});
    backwardConflicts.clear();
    // Afterwards both lists of the sample pair hold the same one-to-one pairs, and both conflict
    // lists the same conflicts, each in its own orientation; later steps may use either direction.
    split(backward, backwardConflicts);
    forward = swapped(backward);
    conflicts[comparisonIndex(a, b)] = swapped(backwardConflicts);
  }

  // 3. The best sample has the most pairs; ties go to the lower number.
  int t = 0, bestSupport = -1;
  for (int s = 0; s < 3; ++s) {
    // Both directions hold the same pairs, so each pair of s counts once. Example: 12 pairs with
    // one sample and 9 with the other give a support of 21.
    int support = 0;
    for (int o = 0; o < 3; ++o) {
      if (o != s) support += static_cast<int>(lists[comparisonIndex(s, o)].size());
    }
    if (support > bestSupport) {
      bestSupport = support;
      t = s;
    }
  }
  // a and b are the other two samples with a < b.
  const int a = t == 0 ? 1 : 0;
  const int b = t == 2 ? 1 : 2;
  // P pairs t with a, Q pairs t with b and R pairs a with b; in each, `first` belongs to the
  // sample named first.
  PairList& P = lists[comparisonIndex(t, a)];
  PairList& Q = lists[comparisonIndex(t, b)];
  PairList& R = lists[comparisonIndex(a, b)];
  PairList& KP = conflicts[comparisonIndex(t, a)];
  PairList& KQ = conflicts[comparisonIndex(t, b)];
  PairList& KR = conflicts[comparisonIndex(a, b)];
  const View& viewA = sc.views[comparisonIndex(t, a)];
  const View& viewB = sc.views[comparisonIndex(t, b)];

  // 4. Spread conflicts until a round moves nothing.
  for (bool moved = true; moved;) {
    moved = false;
    // A conflict on a minutia of t, a or b turns every clean pair in the other two lists that uses
    // the same minutia into a conflict; rounds repeat because moved pairs can reach further.
    for (size_t i = 0; i < KP.size(); ++i) {
      const Pair k = KP[i];
      moved |= moveIf(Q, KQ, [&](const Pair& p) { return p.first == k.first; });
      moved |= moveIf(R, KR, [&](const Pair& p) { return p.first == k.second; });
    }
    for (size_t i = 0; i < KQ.size(); ++i) {
      const Pair k = KQ[i];
      moved |= moveIf(P, KP, [&](const Pair& p) { return p.first == k.first; });
      moved |= moveIf(R, KR, [&](const Pair& p) { return p.second == k.second; });
    }
    for (size_t i = 0; i < KR.size(); ++i) {
      const Pair k = KR[i];
      moved |= moveIf(P, KP, [&](const Pair& p) { return p.second == k.first; });
      moved |= moveIf(Q, KQ, [&](const Pair& p) { return p.second == k.second; });
    }
  }

  // 5. Group conflicting minutiae.
  std::vector<uint16_t> label[3];
  // kNoGroup marks minutiae outside every conflict.
  for (int s = 0; s < 3; ++s) label[s].assign(static_cast<size_t>(count[s]), kNoGroup);
  struct Conflicts {
    PairList* list;
    int firstSample, secondSample;
  };
  const Conflicts groups[3] = {{&KP, t, a}, {&KQ, t, b}, {&KR, a, b}};
  int groupCount = 0;
  // Each round starts a group from the first conflict left and sweeps all three lists until no
  // pair touching the group remains, so a group is a connected set of conflicting minutiae across
  // the samples; the loop ends when every conflict list is empty.
  for (;;) {
    const Conflicts* start = nullptr;
    for (const Conflicts& g : groups) {
      if (!g.list->empty()) {
        start = &g;
        break;
      }
    }
    if (!start) break;
    const uint16_t g = static_cast<uint16_t>(groupCount++);
    const Pair first = start->list->front();
    start->list->erase(start->list->begin());
    label[start->firstSample][first.first] = g;
    label[start->secondSample][first.second] = g;
    for (bool changed = true; changed;) {
      changed = false;
      for (const Conflicts& c : groups) {
        PairList& list = *c.list;
        size_t i = 0;
        while (i < list.size()) {
          uint16_t& l1 = label[c.firstSample][list[i].first];
          uint16_t& l2 = label[c.secondSample][list[i].second];
          if (l1 == g || l2 == g) {
            l1 = l2 = g;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
          } else {
            ++i;
          }
        }
      }
    }
  }

  // Each sample as seen in t's frame.
  Source source[3];
  // Sample t is used as stored; a and b come from the views of comparisons (t,a) and (t,b), which
  // put them in t's frame.
  source[t] = {samples[t]->x, samples[t]->y, samples[t]->direction, samples[t]->variation};
  source[a] = {viewA.x, viewA.y, viewA.direction, samples[a]->variation};
  source[b] = {viewB.x, viewB.y, viewB.direction, samples[b]->variation};

  FeatureSet& out = sc.merged;
  clearFeatureSet(out);
  // 6. Each group comes from the sample holding most of its minutiae.
  for (int g = 0; g < groupCount; ++g) {
    // Example: a group with two minutiae of sample 1 and one each of samples 0 and 2 is copied as
    // the two sample-1 minutiae, unaveraged; ties go to the lower sample number.
    int held[3] = {0, 0, 0};
    for (int s = 0; s < 3; ++s) {
      for (int m = 0; m < count[s]; ++m) held[s] += label[s][m] == g;
    }
    int from = 0;
    for (int s = 1; s < 3; ++s) {
      if (held[s] > held[from]) from = s;
    }
    for (int m = 0; m < count[from]; ++m) {
      if (label[from][m] == g) appendAverage(out, &source[from], &m, 1);
    }
  }
  // 7-9. Averages of corresponding minutiae.
  for (const Pair& p : P) {
    // A t minutia paired with both a and b becomes a three-way average; removing its Q pair keeps
    // step 8 from adding it again.
    auto q = std::find_if(Q.begin(), Q.end(), [&](const Pair& x) { return x.first == p.first; });
    if (q == Q.end()) {
      const Source s2[2] = {source[t], source[a]};
      const int idx[2] = {p.first, p.second};
      appendAverage(out, s2, idx, 2);
    } else {
      const Source s3[3] = {source[t], source[a], source[b]};
      const int idx[3] = {p.first, p.second, q->second};
      Q.erase(q);
      appendAverage(out, s3, idx, 3);
    }
    // The R pair starting at this a minutia is dropped so step 9 does not add that minutia again.
    auto r = std::find_if(R.begin(), R.end(), [&](const Pair& x) { return x.first == p.second; });
    if (r != R.end()) R.erase(r);
  }
  for (const Pair& q : Q) {
    const Source s2[2] = {source[t], source[b]};
    const int idx[2] = {q.first, q.second};
    appendAverage(out, s2, idx, 2);
    // Likewise the R pair ending at this b minutia is dropped.
    auto r = std::find_if(R.begin(), R.end(), [&](const Pair& x) { return x.second == q.second; });
    if (r != R.end()) R.erase(r);
  }
  // Remaining a-b pairs become two-way averages, both already in t's frame.
  for (const Pair& r : R) {
    const Source s2[2] = {source[a], source[b]};
    const int idx[2] = {r.first, r.second};
    appendAverage(out, s2, idx, 2);
  }

  // 10. Singular points, density and map of the best sample.
  const FeatureSet& best = *samples[t];
  // Only minutiae are merged; singular points, density and the orientation map come unchanged from
  // sample t, clamped to the array bounds.
  out.singularCount = std::clamp(best.singularCount, 0, kMaxSingular);
  for (int i = 0; i < out.singularCount; ++i) {
    out.singularX[i] = best.singularX[i];
    out.singularY[i] = best.singularY[i];
    out.singularDirection[i] = best.singularDirection[i];
    out.singularType[i] = best.singularType[i];
  }
  out.density = best.density;
  out.mapWidth = std::clamp(best.mapWidth, 0, kMaxMapSide);
  out.mapHeight = std::clamp(best.mapHeight, 0, kMaxMapSide);
  for (int i = 0; i < out.mapHeight; ++i) {
    std::copy_n(best.orientationMap[i], out.mapWidth, out.orientationMap[i]);
  }
  copyFeatureSet(output, out);
  return t;
}

}  // namespace

// Example: 200 and 20 spread 180, at least a half turn, so 200 counts as -40 and the truncated
// mean -10 goes through wrapDirection; 20 and 80 spread 60 and give 50 directly.
int circularMean(const int* d, int n) {
  int lo = d[0], hi = d[0], sum = 0;
  for (int i = 0; i < n; ++i) {
    lo = std::min(lo, d[i]);
    hi = std::max(hi, d[i]);
    sum += d[i];
  }
  if (hi - lo < kHalfTurn) return sum / n;
  sum = 0;
  for (int i = 0; i < n; ++i) sum += d[i] >= kHalfTurn ? d[i] - kFullTurn : d[i];
  return wrapDirection(sum / n);
}

int mergeSamples(const FeatureSet* const samples[3], FeatureSet& output, MatchWorkArea& area,
                 const Context& ctx) {
  // A failed nothrow allocation returns kOutOfMemory; bad_alloc thrown by the vectors inside merge
  // maps to the same code.
  std::unique_ptr<Scratch> scratch(new (std::nothrow) Scratch);
  if (!scratch) return kOutOfMemory;
  try {
    return merge(samples, output, area, ctx, *scratch);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace tamsek

// Confirmation, once the probe is turned and shifted: a candidate stands when
// both its first minutiae and its second minutiae now lie within the distance
// tolerance of each other in x and in y.
#include "match/match_stages.h"

namespace tamsek {

namespace {

// Lists (reference, probe) unless that exact pair is listed or the list is full.
void addMatchedPair(MatchResult& r, int reference, int probe) {
  for (int i = 0; i < r.pairCount; ++i) {
    if (r.referenceMinutia[i] == reference && r.probeMinutia[i] == probe) return;
  }
  if (r.pairCount >= kMaxMatchedPairs) return;
  r.referenceMinutia[r.pairCount] = static_cast<uint16_t>(reference);
  r.probeMinutia[r.pairCount] = static_cast<uint16_t>(probe);
  ++r.pairCount;
}

}  // namespace

bool confirmCandidates(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
                       MatchWorkArea& area, const Context& ctx, MatchResult* pairs) {
  const FeatureSet& rf = reference.features;
  const FeatureSet& pf = probe.features;
  const int dTol = ctx.distanceTolerance;
  const MatchCandidate* cand = area.candidates.data();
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
    if (!area.confirmed.push(c)) return false;
    if (pairs) {
      addMatchedPair(*pairs, r.first, p.first);
      addMatchedPair(*pairs, r.second, p.second);
    }
  }
  return true;
}

}  // namespace tamsek

// Scoring, the last stage: the confirmed candidates' weights, summed by
// clusters of candidates that share a pair entry (or, with cluster scoring
// off, as the best weight per reference entry), normalised by the
// reference's size, scaled by the agreement of the two orientation maps and
// by the density factor, and calibrated.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/angles.h"
#include "match/match_stages.h"

namespace tamsek {

namespace {

constexpr int kClusterCap = 255;        // members of one cluster at most
constexpr int kSmallCluster = 4;        // clusters below this size count their best weight only
constexpr int kStampLimit = 1 << 30;    // stamps restart (all cleared) before they overflow

// Map agreement: orientation differences below 5 steps (7.5 degrees) count as
// equal, above 50 (75 degrees) as unrelated; a cell's credit is out of a
// quarter turn.
constexpr int kMapSameBelow = 5;
constexpr int kMapUnrelatedAbove = 50;

// Density differences below 15 cost nothing.
constexpr int kDensityFreeDifference = 15;

int nextStamp(MatchWorkArea& a) {
  if (a.stamp >= kStampLimit) {
    std::memset(a.referenceStamp, 0, sizeof a.referenceStamp);
    std::memset(a.probeStamp, 0, sizeof a.probeStamp);
    std::memset(a.keyStamp, 0, sizeof a.keyStamp);
    a.stamp = 0;
  }
  return ++a.stamp;
}

}  // namespace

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
      // Stored cells may hold values above 119 (decoded templates): reduce first.
      int d = foldOrientation(wrapOrientation(a > b ? a - b : b - a));
      if (d < kMapSameBelow) d = 0;
      else if (d > kMapUnrelatedAbove) d = kQuarterTurn;
      sum += kQuarterTurn - d;
      divisor += kQuarterTurn;
    }
  }
  if (divisor == 0) divisor = 1;
}

int densityFactor(int referenceDensity, int probeDensity) {
  const int f = kDensityFactorScale - std::abs(referenceDensity - probeDensity);
  return f > kDensityFactorScale - kDensityFreeDifference ? kDensityFactorScale : f;
}

int64_t bestWeightPerReferenceEntry(const MatchCandidate* candidates, const int32_t* numbers,
                                    int count) {
  int64_t sum = 0;
  int runEntry = -1;
  int runBest = 0;
  for (int i = 0; i < count; ++i) {
    const MatchCandidate& c = candidates[numbers[i]];
    if (c.referenceEntry != runEntry) {
      sum += runEntry >= 0 ? runBest : 0;
      runEntry = c.referenceEntry;
      runBest = c.weight;
    } else {
      runBest = std::max<int>(runBest, c.weight);
    }
  }
  return sum + (runEntry >= 0 ? runBest : 0);
}

int64_t normalisePairScore(int64_t raw, int referenceEntries, const Context& ctx) {
  return ctx.pairNormLimit < referenceEntries ? int64_t{ctx.pairNormScale} * raw / referenceEntries
                                              : raw * 2;
}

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
    if (size < kSmallCluster) {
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

bool scoreConfirmed(MatchWorkArea& area, const Context& ctx, int64_t& score) {
  if (ctx.clusterScoringOn) return scoreClusters(area, score);
  score = bestWeightPerReferenceEntry(area.candidates.data(), area.confirmed.data(),
                                      area.confirmed.size());
  return true;
}

}  // namespace tamsek

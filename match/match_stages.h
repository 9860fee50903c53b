// The stages of one comparison, each a function of its own so that it can be
// run and checked alone; matchPrepared (matcher.cpp) calls them in order:
//
//   votePairs          pair_votes.cpp    agreeing pairs -> candidates, rotation votes, S1
//   estimateRotation   rotation.cpp      rotation votes -> rotation
//   turnProbe          probe_move.cpp    probe minutiae, pair lines and map turned
//   voteTranslations   translation.cpp   candidates still agreeing -> translation votes, S2
//   findTranslation    translation.cpp   translation votes -> translation
//   shiftProbe         probe_move.cpp    probe minutiae and map shifted
//   confirmCandidates  confirmation.cpp  candidates whose both ends now agree
//   scoreConfirmed     scoring.cpp       S3 by clusters or by reference entry
//   finalScore         scoring.cpp       S3 with the map and density factors, calibrated
//
// Stages read and write the work area's lists (candidates, accepted,
// confirmed) and histograms; the functions returning bool answer false only
// when a list cannot grow.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/feature_set.h"
#include "match/matcher.h"
#include "match/work_area.h"

namespace tamsek {

// Which optional weight factors apply to this comparison.
struct MatchFactors {
  bool core = false;       // both sets have their one core
  bool map = false;        // mapFactorOn and both maps have a width and a height
  bool variation = false;  // variationFactorOn
};

MatchFactors matchFactors(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
                          const Context& ctx);

// Side of a stored map, limited to the array.
inline int mapSide(int v) { return v < 0 ? 0 : v > kMaxMapSide ? kMaxMapSide : v; }

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// ---- Pair votes -------------------------------------------------------------

// The weight one agreeing pair of entries carries, computed directly from the
// entries and the context (0 when they do not agree): the base weight less the
// length of the (distance, first angle, second angle) differences, scaled by
// the core and variation factors.
int64_t candidateWeight(const PreparedFeatureSet& reference, const PairEntry& r,
                        const PreparedFeatureSet& probe, const PairEntry& p,
                        const MatchFactors& factors, const Context& ctx);

// Compares every reference entry with the probe entries of nearby angle
// buckets: fills the candidate list and the rotation histogram, and sets S1,
// the sum over reference entries of their best weight.
bool votePairs(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
               const MatchFactors& factors, MatchWorkArea& area, const Context& ctx,
               int64_t& score);

// ---- Rotation ---------------------------------------------------------------

struct RotationEstimate {
  int peak = 0;          // the first bin with the most smoothed votes among the searched
  int32_t peakVotes = 0;
  bool fromCentroid = false;
  int rotation = 0;      // 0..239, turns the probe onto the reference
};

// The rotation from the 240 vote bins: each bin smoothed over its neighbours,
// the peak among the bins the mask allows, the vote-weighted centroid of the
// strong bins around it. `smoothed` receives the smoothed bins.
RotationEstimate estimateRotation(const int32_t* votes, const uint8_t* mask, int32_t* smoothed);

// ---- Probe move -------------------------------------------------------------

// Turns the probe's minutiae about its centre and its pair lines by
// `rotation`; with `moveMap`, its map too (which becomes square).
void turnProbe(PreparedFeatureSet& probe, int rotation, bool moveMap, MatchWorkArea& area);

// Shifts the probe's minutiae by (tx, ty); with `moveMap`, its map by whole
// cells.
void shiftProbe(PreparedFeatureSet& probe, int tx, int ty, bool moveMap, MatchWorkArea& area);

// ---- Translation ------------------------------------------------------------

// Half the translation histogram: offsets -1024..1023 are counted.
inline constexpr int kTranslationReach = kTranslationBins / 2;

// Keeps the candidates whose pair lines agree after the turn and whose two
// ends move by nearly the same offset (the accepted list), each voting with its
// weight for that offset; sets S2, the best weight per reference entry over
// the accepted candidates.
bool voteTranslations(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
                      MatchWorkArea& area, const Context& ctx, int64_t& score);

// The offset at the smoothed peak of one translation histogram (2048 bins,
// bin 1024 = no shift). `smoothed` is scratch of the same size.
int translationPeak(const int32_t* histogram, int32_t* smoothed);

// ---- Confirmation -----------------------------------------------------------

// Keeps the accepted candidates whose first ends and second ends now lie
// within the distance tolerance of each other (the confirmed list). With
// `pairs`, lists each distinct matched (reference, probe) minutia pair there.
bool confirmCandidates(const PreparedFeatureSet& reference, const PreparedFeatureSet& probe,
                       MatchWorkArea& area, const Context& ctx, MatchResult* pairs);

// ---- Scoring ----------------------------------------------------------------

// Sum over runs of candidates (given by number, in order) with the same
// reference entry of the largest weight in each run.
int64_t bestWeightPerReferenceEntry(const MatchCandidate* candidates, const int32_t* numbers,
                                    int count);

// A stage's raw score scaled by the reference's entry count: pairNormScale /
// entries when there are more than pairNormLimit entries, else twice.
int64_t normalisePairScore(int64_t raw, int referenceEntries, const Context& ctx);

// S3 over the confirmed candidates: by clusters (clusterScoringOn) or by
// reference entry. False when a list cannot grow.
bool scoreConfirmed(MatchWorkArea& area, const Context& ctx, int64_t& score);

// Final-stage cluster score over the work area's confirmed candidates: groups
// of candidates linked by a shared reference or probe entry (at most 255
// each); a group of fewer than 4 gives its largest weight, a larger one the
// largest weight per entry of the side with fewer distinct entries. False
// when a list cannot grow.
bool scoreClusters(MatchWorkArea& area, int64_t& score);

// Orientation agreement of the two (aligned) maps as sum / divisor.
void mapAgreement(const FeatureSet& reference, const FeatureSet& probe, int64_t& sum,
                  int64_t& divisor);

// The density factor out of kDensityFactorScale: densities closer than 15
// cost nothing.
inline constexpr int kDensityFactorScale = 255;
int densityFactor(int referenceDensity, int probeDensity);

}  // namespace tamsek

// One comparison as a recipe of stages (see match_stages.h for each):
// pair votes, rotation, probe move, translation, confirmation, scoring. The
// pair-vote and translation-vote scores are judged against the threshold as
// they come, so that a comparison that cannot reach it stops early.
#include "match/matcher.h"

#include "match/match_stages.h"
#include "match/match_trace.h"

namespace tamsek {

// Any value outside the enumerators falls through to "unknown".
const char* matchStageName(MatchStage stage) {
  switch (stage) {
    case MatchStage::kNone: return "none";
    case MatchStage::kPairVotes: return "pair votes";
    case MatchStage::kRotation: return "rotation";
    case MatchStage::kProbeMove: return "probe move";
    case MatchStage::kTranslation: return "translation";
    case MatchStage::kConfirmation: return "confirmation";
    case MatchStage::kScoring: return "scoring";
  }
  return "unknown";
}

namespace {

// The state one comparison carries from stage to stage.
struct Comparison {
  // These are references to the caller's objects; turnProbe and shiftProbe move the probe in
  // place, so the caller's prepared probe is changed by the comparison.
  PreparedFeatureSet& reference;
  PreparedFeatureSet& probe;
  MatchWorkArea& area;
  const Context& ctx;
  const int threshold;
  MatchTrace* trace;  // none: nothing is recorded
  // Computed once, when the comparison is built, and read by the pair votes, the probe move and
  // the scoring.
  MatchFactors factors;

  void reached(MatchStage stage) {
    if (trace) trace->reached = stage;
  }

  // Normalises and calibrates a stage score; false (and the stage recorded as
  // the one that stopped the comparison) when it falls below the threshold.
  bool passes(MatchStage stage, int64_t raw, StageScore MatchTrace::*field) {
    // The pointer to member lets one helper fill either pairVotes or translationVotes; the trace
    // keeps a stage's score even when that stage stops the comparison.
    const int64_t normalised = normalisePairScore(raw, reference.entryCount, ctx);
    const int calibrated = calibrateScore(ctx, normalised);
    if (trace) {
      trace->*field = {raw, normalised, calibrated};
      if (calibrated < threshold) trace->stoppedAt = stage;
    }
    return calibrated >= threshold;
  }
};

void traceStart(MatchTrace& t, const Comparison& c) {
  // Resetting first keeps nothing from an earlier comparison, so stoppedAt stays kNone unless a
  // stage fails.
  t = MatchTrace{};
  t.referenceEntries = c.reference.entryCount;
  t.probeEntries = c.probe.entryCount;
  t.threshold = c.threshold;
  t.coreFactor = c.factors.core;
  t.mapFactor = c.factors.map;
  t.variationFactor = c.factors.variation;
  t.clusterScoring = c.ctx.clusterScoringOn != 0;
}

}  // namespace

int matchPrepared(PreparedFeatureSet& reference, PreparedFeatureSet& probe, int threshold,
                  MatchResult* result, MatchWorkArea& area, const Context& ctx, MatchTrace* trace) {
  Comparison c{reference, probe, area, ctx, threshold, trace, matchFactors(reference, probe, ctx)};
  if (trace) traceStart(*trace, c);

  c.reached(MatchStage::kPairVotes);
  int64_t pairVotes = 0;
  // kOutOfMemory comes only from a list that cannot grow; a score below the threshold returns 0
  // instead, leaving the result's rotation and translation unset.
  if (!votePairs(reference, probe, c.factors, area, ctx, pairVotes)) return kOutOfMemory;
  if (trace) trace->candidates = area.candidates.size();
  if (!c.passes(MatchStage::kPairVotes, pairVotes, &MatchTrace::pairVotes)) return 0;

  c.reached(MatchStage::kRotation);
  // Reads the histogram and mask that votePairs filled, so it must run after it.
  const RotationEstimate rotation =
      estimateRotation(area.rotationHistogram, area.rotationMask, area.rotationScratch);
  if (trace) {
    trace->rotationPeak = rotation.peak;
    trace->rotationPeakVotes = rotation.peakVotes;
    trace->rotationFromCentroid = rotation.fromCentroid;
    trace->rotation = rotation.rotation;
  }

  c.reached(MatchStage::kProbeMove);
  // The map is moved only when the map factor applies, the only case in which mapAgreement reads
  // it.
  turnProbe(probe, rotation.rotation, c.factors.map, area);
  if (result) result->rotation = rotation.rotation;

  c.reached(MatchStage::kTranslation);
  int64_t translationVotes = 0;
  if (!voteTranslations(reference, probe, area, ctx, translationVotes)) return kOutOfMemory;
  if (trace) trace->accepted = area.accepted.size();
  if (!c.passes(MatchStage::kTranslation, translationVotes, &MatchTrace::translationVotes)) return 0;
  // Both axes share translationScratch, which works because each call finishes before the next
  // begins.
  const int tx = translationPeak(area.translationX, area.translationScratch);
  const int ty = translationPeak(area.translationY, area.translationScratch);
  shiftProbe(probe, tx, ty, c.factors.map, area);
  if (result) {
    result->translationX = tx;
    result->translationY = ty;
  }
  if (trace) {
    trace->translationX = tx;
    trace->translationY = ty;
  }

  c.reached(MatchStage::kConfirmation);
  // Pairs are listed only on request, and pairCount is reset before confirmation appends to it.
  MatchResult* pairs = result && result->request == kRequestPairs ? result : nullptr;
  if (pairs) pairs->pairCount = 0;
  if (!confirmCandidates(reference, probe, area, ctx, pairs)) return kOutOfMemory;
  if (trace) trace->confirmed = area.confirmed.size();

  c.reached(MatchStage::kScoring);
  int64_t confirmedPairs = 0;
  if (!scoreConfirmed(area, ctx, confirmedPairs)) return kOutOfMemory;
  const int64_t normalised = normalisePairScore(confirmedPairs, reference.entryCount, ctx);
  int64_t s = normalised;
  int64_t agreement = 1, agreementDivisor = 1;
  if (c.factors.map) {
    mapAgreement(reference.features, probe.features, agreement, agreementDivisor);
    // Example: normalised 1000 with agreement 3/4 gives 750; a density factor of 204 then gives
    // 750 * 204 / 255 = 600.
    s = s * agreement / agreementDivisor;
  }
  int density = kDensityFactorScale;
  if (ctx.densityFactorOn) {
    density = densityFactor(reference.features.density, probe.features.density);
    s = s * density / kDensityFactorScale;
  }
  const int calibrated = calibrateScore(ctx, s);
  // The final score is clamped at 0 and is not compared with the threshold here.
  const int score = calibrated < 0 ? 0 : calibrated;
  if (trace) {
    // This calibration is of the score before the map and density factors, so it can differ from
    // the returned score.
    trace->confirmedPairs = {confirmedPairs, normalised, calibrateScore(ctx, normalised)};
    trace->mapAgreement = agreement;
    trace->mapAgreementDivisor = agreementDivisor;
    trace->densityFactor = density;
    trace->adjusted = s;
    trace->score = score;
  }
  return score;
}

}  // namespace tamsek

// What one comparison (matchPrepared) found at each stage, for a caller that
// wants to see more than the score: `tamsek match --trace`, tests, tuning.
// The matcher fills a MatchTrace only when one is given; without one it pays
// a test of a null pointer per stage.
#pragma once

#include <cstdint>

namespace tamsek {

// The stages of a comparison, in the order they run.
enum class MatchStage : int {
  kNone = 0,
  kPairVotes = 1,     // agreeing pairs of the two sets vote for a rotation
  kRotation = 2,      // the rotation votes give the rotation
  kProbeMove = 3,     // the probe is turned onto the reference
  kTranslation = 4,   // agreeing pairs vote for a translation; the probe is shifted
  kConfirmation = 5,  // pairs whose both ends now lie on the reference's
  kScoring = 6,       // the confirmed pairs' weights, map and density factors
};

const char* matchStageName(MatchStage stage);

// A stage score as it is judged against the threshold: the sum of weights,
// normalised by the reference's entry count, and calibrated.
struct StageScore {
  int64_t raw = 0;
  int64_t normalised = 0;
  int calibrated = 0;
};

struct MatchTrace {
  // What the comparison started from.
  int referenceEntries = 0;  // pair entries of the prepared reference
  int probeEntries = 0;      // pair entries of the prepared probe
  int threshold = 0;
  bool coreFactor = false;   // both sets have their one core
  bool mapFactor = false;    // mapFactorOn and both maps non-empty
  bool variationFactor = false;

  // The last stage that ran, and the stage whose score fell below the
  // threshold (kNone when the comparison ran to its end).
  MatchStage reached = MatchStage::kNone;
  MatchStage stoppedAt = MatchStage::kNone;

  // Pair votes.
  int candidates = 0;  // agreeing (reference entry, probe entry) pairs
  StageScore pairVotes;

  // Rotation: the peak of the smoothed votes among the searched bins, its
  // value, and the rotation taken (the centroid around the peak, or the peak
  // itself when no bin passes the centroid test).
  int rotationPeak = 0;
  int32_t rotationPeakVotes = 0;
  bool rotationFromCentroid = false;
  int rotation = 0;

  // Translation: candidates that still agree after the turn, their score, and
  // the translation the votes give.
  int accepted = 0;
  StageScore translationVotes;
  int translationX = 0;
  int translationY = 0;

  // Confirmation.
  int confirmed = 0;

  // Scoring: the confirmed weights (by clusters or by reference entry), the
  // map agreement as a fraction (1/1 when the map factor does not apply), the
  // density factor out of 255, and the final calibrated score.
  bool clusterScoring = false;
  StageScore confirmedPairs;
  int64_t mapAgreement = 1;
  int64_t mapAgreementDivisor = 1;
  int densityFactor = 255;
  int64_t adjusted = 0;  // normalised score after the map and density factors
  int score = 0;
};

}  // namespace tamsek

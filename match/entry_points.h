// The algorithm's operations for matching and enrollment: one-to-one
// comparison, the identification batch (one probe against many candidates)
// and the three-sample enrollment merge.
//
// Every operation takes an algorithm context, or none to use the default
// context (libraryInit). The context's matcher work area is created by the
// first operation that needs it and freed with the context. Feature sets are
// never changed; they are copied into the work area. A context serves one
// caller at a time.
//
// Result codes (see Result in core/context.h):
//    0      done; for comparisons the score is above acceptThreshold
//   -1      comparisons: score at most acceptThreshold; enrollment: a sample
//           count other than 3, or samples that do not match each other
//   -2      the work area cannot be created (or cannot grow)
//   -3      no context given and no default context exists
//   -4      a required feature set or output is missing
//   -1000   the identification batch is in the wrong state
//
// Batch rules: beginIdentify, any number of identifyCandidate, endIdentify.
// While a batch is open compareFeatureSets, mergeEnrollment and setParameter
// refuse with -1000; identifyCandidate and endIdentify refuse with -1000 when
// no batch is open. beginIdentify failing with -2 leaves the batch open (the
// caller closes it with endIdentify).
#pragma once

#include "core/context.h"
#include "core/feature_set.h"
#include "match/match_trace.h"
#include "match/matcher.h"

namespace tamsek {

// One-to-one comparison: `first` as probe against `second` as reference, then,
// when the score lies in secondMatchLow..secondMatchHigh, the reverse and the
// mean of both. `result` may be none; when given its score, rotation and
// translation are cleared first and receive the outcome (rotation and
// translation of the last pass run).
int compareFeatureSets(const FeatureSet* first, const FeatureSet* second, MatchResult* result,
                       Context* ctx);

// Sees what every pass of a comparison found, stage by stage (match_trace.h):
// called once per pass that ran to a score (or stopped below the threshold),
// on the caller's thread, before compareFeatureSets returns.
class MatchObserver {
 public:
  virtual ~MatchObserver() = default;
  // `firstIsProbe`: the pass compared `first` as probe against `second` (the
  // first pass); false for the reverse pass.
  virtual void passDone(bool firstIsProbe, const MatchTrace& trace) = 0;
};

// compareFeatureSets with an observer of every pass (none: the plain call).
int compareFeatureSets(const FeatureSet* first, const FeatureSet* second, MatchResult* result,
                       Context* ctx, MatchObserver* observer);

// The score of compareFeatureSets when its code is 0 or -1, otherwise 0.
int verifyScore(const FeatureSet* first, const FeatureSet* second, Context* ctx);

// Opens the identification batch: the probe is prepared once in the work area
// and the rotation mask is set.
int beginIdentify(const FeatureSet* probe, Context* ctx);

// Compares the batch's probe with one candidate (the candidate as probe against
// the batch probe as reference, and the reverse in the band), like
// compareFeatureSets. `result` may be none.
int identifyCandidate(const FeatureSet* candidate, MatchResult* result, Context* ctx);

// Closes the identification batch.
int endIdentify(Context* ctx);

// Builds one registration feature set from `count` (= 3) samples into
// `output`. Returns the index (0..2) of the sample whose frame the output is
// in, or a negative code; the output is untouched on failure.
int mergeEnrollment(int count, const FeatureSet* const* samples, FeatureSet* output,
                    Context* ctx);

}  // namespace tamsek

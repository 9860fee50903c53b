/*
 * Carries out the public match and enrollment operations on the context's match work area. Each
 * operation resolves the context, checks the identification-batch flag and copies feature sets
 * into work-area slots. Slot 1 holds the first set or the batch probe prepared as reference, and
 * slot 2 holds the second set or the candidate. Slot 3 receives a fresh copy of whichever set acts
 * as probe, so the prepared references stay intact. A score inside the second-match band runs the
 * reverse pass, and the two scores are averaged before the accept test.
 */
#include "match/entry_points.h"

#include <memory>
#include <new>

#include "match/enroll_merge.h"
#include "match/work_area.h"

namespace tamsek {

namespace {

// Clears only score, rotation and translation; the request and any pair list stay as the caller
// set them.
void clearOutcome(MatchResult* result) {
  if (!result) return;
  result->score = 0;
  result->rotation = 0;
  result->translationX = 0;
  result->translationY = 0;
}

// Both ends are inclusive: with a band of 30..50 a score of 50 runs the reverse pass and 51 does
// not.
bool inBand(int score, const Context& c) {
  return c.secondMatchLow <= score && score <= c.secondMatchHigh;
}

// The score is stored whatever the outcome; acceptance needs strictly more than acceptThreshold,
// so a score equal to it gives kNoMatch.
int finish(int score, MatchResult* result, const Context& c) {
  if (result) result->score = score;
  return score > c.acceptThreshold ? kOk : kNoMatch;
}

// Slot 3 <- `source`, prepared as probe against `reference`, then compared;
// the observer (when given) sees the pass's trace.
int probeAgainst(MatchWorkArea& a, const FeatureSet& source, PreparedFeatureSet& reference,
                 MatchResult* result, const Context& c, MatchObserver* observer = nullptr,
                 bool firstIsProbe = true) {
  // The probe gets its own copy because it is prepared and moved during matching; the source slot
  // stays usable as reference for a later pass.
  PreparedFeatureSet& probe = a.slot(3);
  copyFeatureSet(probe.features, source);
  // The probe is prepared using the reference's distance bound and whether the reference found a
  // core.
  if (prepareProbe(a, probe, reference.distanceBound, reference.coreIndex != -1, c) != kOk) {
    return kOutOfMemory;
  }
  if (!observer) return matchPrepared(reference, probe, c.acceptThreshold, result, a, c);
  MatchTrace trace;
  const int s = matchPrepared(reference, probe, c.acceptThreshold, result, a, c, &trace);
  // Negative values are error codes, so the observer sees only passes that produced a score.
  if (s >= 0) observer->passDone(firstIsProbe, trace);
  return s;
}

}  // namespace

int compareFeatureSets(const FeatureSet* first, const FeatureSet* second, MatchResult* result,
                       Context* ctx) {
  return compareFeatureSets(first, second, result, ctx, nullptr);
}

int compareFeatureSets(const FeatureSet* first, const FeatureSet* second, MatchResult* result,
                       Context* ctx, MatchObserver* observer) {
  clearOutcome(result);
  if (!first || !second) return kMissingArgument;
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (c->identifyBatchOpen) return kBatchState;
  MatchWorkArea* a = ensureMatchWorkArea(*c);
  if (!a) return kOutOfMemory;
  setRotationMask(*a, *c);

  // Both sets are prepared as references up front because each serves as reference in one of the
  // two passes.
  PreparedFeatureSet& one = a->slot(1);
  PreparedFeatureSet& two = a->slot(2);
  copyFeatureSet(one.features, *first);
  if (prepareReference(*a, one, *c) != kOk) return kOutOfMemory;
  copyFeatureSet(two.features, *second);
  if (prepareReference(*a, two, *c) != kOk) return kOutOfMemory;

  // First pass: slot 1's copy of `first`, copied again into slot 3, is the probe against `second`
  // as reference.
  int s = probeAgainst(*a, one.features, two, result, *c, observer, true);
  if (s < 0) return s;
  if (inBand(s, *c)) {
    const int reverse = probeAgainst(*a, two.features, one, result, *c, observer, false);
    if (reverse < 0) return reverse;
    // Integer mean: 41 and 46 give 43; result keeps the rotation and translation of the reverse
    // pass.
    s = (s + reverse) / 2;
  }
  return finish(s, result, *c);
}

int verifyScore(const FeatureSet* first, const FeatureSet* second, Context* ctx) {
  MatchResult result{};
  result.request = kRequestScore;
  const int code = compareFeatureSets(first, second, &result, ctx);
  // Any other code gives 0, the same as a score of 0.
  return (code == kOk || code == kNoMatch) ? result.score : 0;
}

int beginIdentify(const FeatureSet* probe, Context* ctx) {
  if (!probe) return kMissingArgument;
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (c->identifyBatchOpen) return kBatchState;
  c->identifyBatchOpen = 1;
  MatchWorkArea* a = ensureMatchWorkArea(*c);
  if (!a) return kOutOfMemory;
  PreparedFeatureSet& one = a->slot(1);
  copyFeatureSet(one.features, *probe);
  if (prepareReference(*a, one, *c) != kOk) {
    // Leave no half-built index behind for identifyCandidate.
    one.entryCount = 0;
    return kOutOfMemory;
  }
  setRotationMask(*a, *c);
  return kOk;
}

int identifyCandidate(const FeatureSet* candidate, MatchResult* result, Context* ctx) {
  clearOutcome(result);
  if (!candidate) return kMissingArgument;
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (!c->identifyBatchOpen) return kBatchState;
  MatchWorkArea* a = c->matchWorkArea;
  if (!a) return kOutOfMemory;  // beginIdentify could not create it

  PreparedFeatureSet& one = a->slot(1);
  PreparedFeatureSet& two = a->slot(2);
  copyFeatureSet(two.features, *candidate);
  // The candidate, copied into slot 3, is the probe against the batch probe in slot 1; slot 1 is
  // not written here, so the next candidate reuses the same prepared reference.
  int s = probeAgainst(*a, two.features, one, result, *c);
  if (s < 0) return s;
  if (inBand(s, *c)) {
    // The candidate is prepared as reference only for band scores, so a candidate outside the band
    // costs one pass.
    if (prepareReference(*a, two, *c) != kOk) return kOutOfMemory;
    const int reverse = probeAgainst(*a, one.features, two, result, *c);
    if (reverse < 0) return reverse;
    s = (s + reverse) / 2;
  }
  return finish(s, result, *c);
}

int endIdentify(Context* ctx) {
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (!c->identifyBatchOpen) return kBatchState;
  // Only the flag is cleared; the prepared probe stays in slot 1 until another operation
  // overwrites it.
  c->identifyBatchOpen = 0;
  return kOk;
}

int mergeEnrollment(int count, const FeatureSet* const* samples, FeatureSet* output,
                    Context* ctx) {
  // The count is checked before any pointer, so a wrong count gives kNoMatch even with null
  // arguments.
  if (count != 3) return kNoMatch;
  if (!samples || !samples[0] || !samples[1] || !samples[2] || !output) return kMissingArgument;
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (c->identifyBatchOpen) return kBatchState;
  MatchWorkArea* a = ensureMatchWorkArea(*c);
  if (!a) return kOutOfMemory;
  // The merge reads only these heap copies, which live until mergeSamples returns.
  std::unique_ptr<FeatureSet[]> copies(new (std::nothrow) FeatureSet[3]);
  if (!copies) return kOutOfMemory;
  const FeatureSet* own[3];
  for (int i = 0; i < 3; ++i) {
    clearFeatureSet(copies[i]);
    copyFeatureSet(copies[i], *samples[i]);
    own[i] = &copies[i];
  }
  return mergeSamples(own, *output, *a, *c);
}

}  // namespace tamsek

// Enrollment merge: three samples of one finger become one registration
// feature set holding the minutiae seen in at least two samples, averaged in
// the frame of the best-supported sample.
#pragma once

#include "core/context.h"
#include "core/feature_set.h"

namespace tamsek {

struct MatchWorkArea;

// Runs the merge on three samples (already copies owned by the caller).
// Every directed comparison must reach enrollThreshold. Returns the best
// sample index 0..2, kNoMatch when a comparison falls short (output untouched)
// or kOutOfMemory.
int mergeSamples(const FeatureSet* const samples[3], FeatureSet& output, MatchWorkArea& area,
                 const Context& ctx);

// Mean of n (1..3) directions 0..239 across the 0/239 seam: when the spread
// reaches a half turn, directions above 119 count as negative.
int circularMean(const int* directions, int n);

}  // namespace tamsek

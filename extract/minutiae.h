// Minutiae on the ridge skeleton: detection of ridge endings and
// bifurcations, their directions and local orientation variation, the filters
// that drop implausible ones, and the density measure of the binary image.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/feature_set.h"

namespace tamsek {

// Direction codes of rejected minutiae while filtering.
enum MinutiaRejection : int {
  kRejectUnmeasurable = -20,  // direction could not be traced
  kRejectShortBranch = -666,  // a bifurcation branch too short
  kRejectCrowded = -15,
  kRejectOppositePair = -45,
  kRejectBorder = -25,        // near the image edge or the background
  kRejectPatch = -1,          // failed the patch contrast test
};

inline constexpr int kVariationRadius = 10;
// The patch contrast test runs only when the foreground's mean unreliability
// is at most this.
inline constexpr int kPatchTestMaxUnreliability = 95;

// Share (0..255) of the foreground pixels one pixel inside the border whose
// 3 x 3 neighbourhood in the binary image A holds both black and white.
int densityOf(int w, int h, const uint8_t* const* A, const uint8_t* const* B);

// Direction (0..239) from a ridge ending at (y, x) into its ridge, traced over
// 20 skeleton pixels; -20 when the ridge is shorter or runs into the border.
// A is changed only while tracing.
int endingDirection(int w, int h, Image A, int y, int x);

// Direction of a bifurcation at (y, x): the bisector of its two closest
// branches, each traced over up to 20 pixels. -666 when a branch is shorter
// than 10 pixels, -20 when the branches do not form a fork. A is changed only
// while tracing.
int bifurcationDirection(int w, int h, Image A, int y, int x);

// Mean orientation difference (0..255) to (y, x) over the clipped
// (2r + 1)^2 window of the pixel orientation image; 0 when unmeasured.
int variationAt(int w, int h, const uint8_t* const* B, int y, int x, int r);

// Fills the minutia list of `featureSet` from the skeleton A: every
// foreground pixel (bit 7 of B clear) two pixels inside the border with
// crossing number 1 (ending) or 3 (bifurcation), in row order, at most 1024;
// rejected directions (negative) are kept for the filters.
void detectMinutiae(int w, int h, Image A, const uint8_t* const* B, FeatureSet& featureSet);

// True when the 30 x 30 patch of the grey image S around (x, y), turned to
// the minutia direction, shows enough ridge contrast in each half.
bool patchHasContrast(int w, int h, const uint8_t* const* S, int x, int y, int direction);

// Marks implausible minutiae with a negative direction: crowded, opposite
// pairs (when pairTest), near the border or the background, and failing the
// patch test (when patchTest, which reads S).
void filterMinutiae(int w, int h, const uint8_t* const* S, const uint8_t* const* B,
                    FeatureSet& featureSet, bool pairTest, bool patchTest);

// Moves the minutiae with a non-negative direction to the front, in order.
void compactMinutiae(FeatureSet& featureSet);

}  // namespace tamsek

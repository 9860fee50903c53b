// Binarisation of the smoothed grey image, the optional re-smoothing of the
// binary image along a freshly measured orientation, and the majority filter.
// Binary images hold 0 for ridge and 255 for valley or background.
#pragma once

#include <array>
#include <cstdint>

#include "core/angles.h"
#include "core/image.h"
#include "core/feature_set.h"

namespace tamsek {

// Edge-density correction in percent per orientation 0..119: ridges running
// diagonally to the pixel grid show more edge pixels for the same frequency.
inline constexpr std::array<uint8_t, kHalfTurn> kEdgeCorrection = [] {
  constexpr uint8_t half[31] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89,
                                88,  87,  86,  85, 84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78};
  std::array<uint8_t, kHalfTurn> t{};
  for (int o = 0; o < kHalfTurn; ++o) {
    const int m = o % kQuarterTurn;  // the correction repeats every quarter turn
    t[o] = half[m <= 30 ? m : kQuarterTurn - m];
  }
  return t;
}();

// A pixel becomes 0 when its value is below the truncated mean of its clipped
// (2r + 1)^2 window, else 255 (so a constant image becomes white).
void thresholdMean(int w, int h, Image image, int r);

// A(p) = 0 when image(p) < (mean over radius r1 + mean over radius r2) / 2,
// else 255; the image is unchanged.
void thresholdTwoMeans(int w, int h, const uint8_t* const* image, Image A, int r1, int r2);

// Replaces the binary image in A by its edge density: over the clipped
// (2r + 1)^2 window, the share (0..255) of foreground pixels (bit 7 of B clear,
// one pixel inside the border) whose 3 x 3 neighbourhood holds both black and
// white, corrected by kEdgeCorrection for the orientation in B.
void edgeDensity(int w, int h, Image A, const uint8_t* const* B, int r);

// Binarises the image in place against the mean of a window whose radius
// follows the edge density in A: r1 where A >= dense, r2 where
// sparse <= A < dense, r3 where A < sparse (r3 wins where the ranges overlap).
void adaptiveThreshold(int w, int h, Image image, const uint8_t* const* A, int dense, int sparse,
                       int r1, int r2, int r3);

// `passes` passes of smoothing along the orientation measured (radius r) from
// the image as it stands at the start of each pass.
void regularize(int w, int h, Image image, int r, int passes);

// Measures orientation and unreliability of the image (radius r, no contrast
// floor): the orientation replaces bits 0..6 of B, and bits 0..2 of A get the
// number of extra smoothing passes due (0..7) for foreground pixels away from
// the singular points; the upper bits of A are kept. When low >= high the
// unreliability adds no passes.
void planExtraSmoothing(int w, int h, Image image, Image B, Image A, const FeatureSet& featureSet,
                        int r, int high, int low, int base, int scale);

// Repeats passes until no counter in bits 0..2 of A is non-zero: each pass
// smooths the pixels with a non-zero counter along B and counts them down.
void runExtraSmoothing(int w, int h, Image image, const uint8_t* const* B, Image A);

// Interior pixels become 0 when at most 4 of their 3 x 3 values are white
// (sum below 1152), else 255; the image border becomes 255.
void majorityFilter(int w, int h, Image image);

}  // namespace tamsek

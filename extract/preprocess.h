// Smoothing and contrast normalisation of the grey image (extraction step 2).
#pragma once

#include "core/image.h"

namespace tamsek {

// Box mean over the (2r + 1) x (2r + 1) window clipped to the image: the sum of
// the in-image values divided by their number (truncating). Every result comes
// from the input values; the result replaces the image.
void meanFilter(int w, int h, Image image, int r);
inline void meanFilter3(int w, int h, Image image) { meanFilter(w, h, image, 1); }

// Replaces `localMean` (the local mean G of `source`) by the contrast-stretched
// source: per pixel the mean deviation dv = mean |G - source| over the clipped
// (2r + 1)^2 window sets the range [G - dv, G + dv] (clipped to 0..255) that is
// stretched to 0..255.
void stretchContrast(int w, int h, const uint8_t* const* source, Image localMean, int r);

// The whole preprocessing sequence: 3 x 3 mean of `image`; A = copy; mean of A
// with `meanRadius`; A = stretched image; two more 3 x 3 means of A, or three
// when `extraPresmooth`.
void preprocessImage(int w, int h, Image image, Image a, int meanRadius, int spreadRadius,
                     bool extraPresmooth);

}  // namespace tamsek

// Segmentation: foreground (the print) against background, marked in bit 7 of
// the pixel orientation image, and the mean unreliability M of the foreground.
#pragma once

#include "core/image.h"
#include "core/feature_set.h"

namespace tamsek {

// A pixel is foreground when more than half of the full (2r + 1)^2 window
// (counted even where the window is clipped) holds pixels with
// unreliability(q) < level, or when one of the singular points already stored
// in `featureSet` lies at squared distance below 256. Background pixels get
// bit 7 of `b` set, foreground pixels have it cleared; bits 0..6 are kept.
// Returns the truncated mean unreliability over the foreground, or 255 when
// there is none.
int segment(int w, int h, Image b, const uint8_t* const* unreliability, const FeatureSet& featureSet,
            int r, int level);

// A pixel becomes foreground when any pixel of its clipped (2r + 1)^2 window
// is foreground, else background; decisions come from the marks before.
void dilateForeground(int w, int h, Image b, int r);

// Background regions that do not reach the image border through 4-connected
// background pixels become foreground; bits 0..6 of `b` are kept.
void fillBackgroundHoles(int w, int h, Image b);

}  // namespace tamsek

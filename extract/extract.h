// Extraction entry: an 8-bit grey image in, a filled FeatureSet out.
#pragma once

#include "extract/context.h"
#include "extract/image.h"
#include "match/feature_set.h"

namespace tamsek {

inline constexpr int kMinDpi = 50, kMaxDpi = 5000;
inline constexpr int kMinImageSide = 16, kMaxImageSide = 2048;
// Bounds on pass counts applied at extraction time (see extractionSettings).
inline constexpr int kMaxRegularizePasses = 16;
inline constexpr int kMaxExtraSmoothPasses = 64;
inline constexpr int kMaxThinningIterations = 1024;

// Runs every extraction stage on `image` (w x h rows, modified in place: on
// return it holds the final binary image). Returns 0, -103 (poor image, the
// record is filled all the same), -101 (dpi), -102 (size), -3 (no context),
// -4 (no image or record) or -2 (working images could not be allocated).
int extract(int width, int height, Image image, int dpi, FeatureSet* featureSet, Context* ctx);

// The parameters extraction actually uses: the context's values with window
// radii limited to the image's larger side and pass counts bounded, so that no
// parameter combination can overflow a window sum or make a stage run forever.
Context extractionSettings(const Context& ctx, int width, int height);

}  // namespace tamsek

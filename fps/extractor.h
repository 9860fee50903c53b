// Extraction of the second-generation algorithm: our own stages (orientation,
// segmentation, enhancement, thinning, minutiae) on the whole image, with a
// reliability for every minutia taken from the ridge flow around it.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "fps/print.h"

namespace tamsek::fps {

struct ExtractionReport {
  int result = 0;          // the stages' result: 0, or -103 for a poor image (the print is filled all the same)
  int found = 0;           // minutiae the stages gave, before the reliability cut
  int meanQuality = 0;     // mean minutia quality 0..100
};

// A context with the stage settings of this algorithm: the defaults, with the
// binary image re-smoothed twice along the ridge flow (as every sensor preset
// of the first generation does). That bridges the breaks that dry skin, pores
// and speckle leave in ridges, which would otherwise become pairs of false
// ridge endings; on prints without breaks it changes little. The presets'
// extra smoothing of unreliable areas is left out: it adds a quarter to a third
// to the extraction time and measured no better. Free it with freeContext;
// nullptr when out of memory.
Context* createExtractionContext();

// Extracts the w x h grey image (rows of w bytes, ridges dark) at `dpi` into
// `print`, using `ctx` for the stages' parameters (the context is not
// changed). Returns 0, or the first-generation error codes (-101 dpi, -102
// size, -2 memory, -3 no context, -4 missing argument); -103 is reported in
// `report`, not returned.
int extractPrint(int w, int h, const std::uint8_t* pixels, int dpi, Context* ctx, Print& print,
                 ExtractionReport* report = nullptr);

}  // namespace tamsek::fps

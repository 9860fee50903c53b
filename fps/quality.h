// Image quality of the second-generation library: how much of the image holds
// clear ridge flow.
#pragma once

#include <cstdint>

namespace tamsek::fps {

// Quality 0..100 of a w x h grey image (rows of w bytes), from the block
// orientation estimator of our extraction: the image is cut into 16 x 16
// blocks, each block gets the estimator's unreliability u (0 = clear parallel
// ridges .. 255 = no usable ridge flow, which includes blocks whose directional
// contrast stays under the extraction's block contrast floor). A block adds
// its clarity 255 - u; the quality is the clarity sum over all blocks, scaled
// so that half of the image covered with perfectly clear ridges (a finger on
// the usual sensor area) gives 100, and capped at 100. Blurred images lose
// contrast and ridge clarity, mostly empty images lose covered area; both
// score low. Returns 0 for sizes below one block.
int imageQuality(int w, int h, const std::uint8_t* pixels, int contrastFloor);

}  // namespace tamsek::fps

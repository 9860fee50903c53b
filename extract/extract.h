// Extraction entry: an 8-bit grey image in, a filled FeatureSet out.
#pragma once

#include "core/context.h"
#include "core/image.h"
#include "core/feature_set.h"

namespace tamsek {

inline constexpr int kMinDpi = 50, kMaxDpi = 5000;
inline constexpr int kMinImageSide = 16, kMaxImageSide = 2048;
// Bounds on pass counts applied at extraction time (see extractionSettings).
inline constexpr int kMaxRegularizePasses = 16;
inline constexpr int kMaxExtraSmoothPasses = 64;
inline constexpr int kMaxThinningIterations = 1024;

// The steps of the extraction driver, in the order they run.
enum ExtractionStep : int {
  kStepInputCopy = 1,          // S = copy of the input (when patchCheck)
  kStepPreprocess = 2,         // smoothing and contrast stretch into A
  kStepBlockOrientation = 3,   // block orientation map, validated
  kStepMapOutput = 4,          // block map into the FeatureSet
  kStepSingularCandidates = 5, // candidate blocks of singular points
  kStepPixelOrientation = 6,   // orientation into B, unreliability into A
  kStepSingularPoints = 7,     // singular points into the FeatureSet
  kStepSegmentation = 8,       // background into bit 7 of B, mean unreliability M
  kStepForegroundShape = 9,    // optional growing and hole filling of the foreground
  kStepOrientedSmooth = 10,    // smoothing of I along B
  kStepBinarize = 11,          // binarisation of I (A: edge density when adaptive)
  kStepRegularize = 12,        // optional re-smoothing and binarisation of I
  kStepMajority = 13,          // 3 x 3 majority filter, white border
  kStepMaskBackground = 14,    // A = copy of I, background of I white
  kStepDensity = 15,           // ridge density of A
  kStepThinning = 16,          // thinning of A
  kStepRepair = 17,            // gap bridging and bifurcation repair on A
  kStepMinutiae = 18,          // minutia detection from A
  kStepFilter = 19,            // minutia filtering (seen before the rejected ones are removed)
};

// The working state as it stands after one driver step, for observers such as
// the `tamsek extract --stages` pictures. Views stay valid during the call only.
struct StageView {
  int step;  // ExtractionStep that just finished
  int width, height;
  const uint8_t* const* image;      // I
  const uint8_t* const* a;          // working image A
  const uint8_t* const* b;          // working image B
  const uint8_t* const* inputCopy;  // S, none unless patchCheck
  int blockWidth, blockHeight;      // block grid (w / 16, h / 16)
  const uint8_t* blockOrientation;  // blockHeight rows of blockWidth bytes, from step 3
  const uint8_t* blockUnreliability;
  const FeatureSet* featureSet;
  int meanUnreliability;            // M from step 8 on, 255 before
  const Context* settings;          // the bounded settings the stages use
};

class StageObserver {
 public:
  virtual ~StageObserver() = default;
  // Called after each driver step that ran.
  virtual void stageDone(const StageView& view) = 0;
};

// Runs every extraction stage on `image` (w x h rows, modified in place: on
// return it holds the final binary image). Returns 0, -103 (poor image, the
// record is filled all the same), -101 (dpi), -102 (size), -3 (no context),
// -4 (no image or record) or -2 (working images could not be allocated).
int extract(int width, int height, Image image, int dpi, FeatureSet* featureSet, Context* ctx);

// extract() with an observer that sees the working state after every step
// (none: plain extraction).
int extractWithStages(int width, int height, Image image, int dpi, FeatureSet* featureSet,
                      Context* ctx, StageObserver* observer);

// The parameters extraction actually uses: the context's values with window
// radii limited to the image's larger side and pass counts bounded, so that no
// parameter combination can overflow a window sum or make a stage run forever.
Context extractionSettings(const Context& ctx, int width, int height);

}  // namespace tamsek

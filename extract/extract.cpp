#include "extract/extract.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "extract/binarize.h"
#include "extract/enhance.h"
#include "extract/minutiae.h"
#include "extract/orientation.h"
#include "extract/preprocess.h"
#include "extract/repair.h"
#include "extract/segment.h"
#include "extract/singular.h"
#include "extract/thin.h"

namespace tamsek {

Context extractionSettings(const Context& ctx, int width, int height) {
  Context s = ctx;
  s.matchWorkArea = nullptr;
  s.releaseMatchWorkArea = nullptr;
  const int side = std::max(width, height);
  for (int32_t Context::*r : {&Context::smallRadius, &Context::mediumRadius, &Context::largeRadius,
                              &Context::meanRadius, &Context::spreadRadius, &Context::edgeRadius,
                              &Context::edgeSmoothRadius, &Context::orientationRadius,
                              &Context::regularizeRadius, &Context::variationRadius,
                              &Context::reliabilityRadius, &Context::foregroundRadius})
    s.*r = std::clamp(s.*r, 0, side);
  s.regularizePasses = std::clamp(s.regularizePasses, 0, kMaxRegularizePasses);
  s.extraSmoothBase = std::clamp(s.extraSmoothBase, 0, kMaxExtraSmoothPasses);
  s.extraSmoothScale = std::clamp(s.extraSmoothScale, 0, kMaxExtraSmoothPasses);
  s.thinningIterations = std::clamp(s.thinningIterations, 0, kMaxThinningIterations);
  return s;
}

namespace {

// Radius of the foreground growing of step 9 (an 11 x 11 window).
constexpr int kGrowRadius = 5;

// One extraction run: the image I (worked on in place), the working images A
// and B, the copy S of the input, and what the steps hand to later ones.
struct Extraction {
  Extraction(int width, int height, Image input, FeatureSet& record, const Context& bounded,
             StageObserver* obs)
      : w(width), h(height), image(input), fs(record), s(bounded), observer(obs),
        a(width, height), b(width, height),
        inputCopy(bounded.patchCheck ? ImageBuffer(width, height) : ImageBuffer()),
        bw(width / kBlockSide), bh(height / kBlockSide),
        blockMap(static_cast<size_t>(bw) * bh), blockUnreliability(static_cast<size_t>(bw) * bh) {}

  bool allocated() const { return a && b && (!s.patchCheck || inputCopy); }

  void done(int step) const {
    if (!observer) return;
    const StageView view{step, w, h, image, a.rows(), b.rows(), inputCopy.rows(), bw, bh,
                         blockMap.data(), blockUnreliability.data(), &fs, meanUnreliability, &s};
    observer->stageDone(view);
  }

  const int w, h;
  Image image;  // I
  FeatureSet& fs;
  const Context s;
  StageObserver* observer;
  ImageBuffer a, b, inputCopy;  // A, B, S
  const int bw, bh;
  std::vector<uint8_t> blockMap, blockUnreliability;
  SingularCandidates candidates;
  int meanUnreliability = 255;  // M
};

// Step 1: keep the untouched input for the patch contrast test.
void keepInputCopy(Extraction& x) { copyImage(x.w, x.h, x.image, x.inputCopy.rows()); }

// Step 2: I smoothed; A = its contrast-stretched, smoothed version.
void preprocess(Extraction& x) {
  preprocessImage(x.w, x.h, x.image, x.a.rows(), x.s.meanRadius, x.s.spreadRadius,
                  x.s.extraPresmooth != 0);
}

// Step 3: block orientation map from A, then validation.
void estimateBlockOrientation(Extraction& x) {
  blockOrientation(x.w, x.h, x.a.rows(), x.bw, x.bh, x.blockMap.data(), x.blockUnreliability.data(),
                   x.s.blockContrastFloor);
  validateBlocks(x.bw, x.bh, x.blockMap.data(), x.blockUnreliability.data(), x.s.blockValidLevel);
}

// Step 4: the block map goes into the record (cells outside stay 255).
void writeOrientationMap(Extraction& x) {
  x.fs.mapWidth = std::min(x.bw, kMaxMapSide);
  x.fs.mapHeight = std::min(x.bh, kMaxMapSide);
  for (int j = 0; j < x.fs.mapHeight; ++j)
    std::memcpy(x.fs.orientationMap[j], x.blockMap.data() + static_cast<size_t>(j) * x.bw,
                static_cast<size_t>(x.fs.mapWidth));
}

// Step 5: singular point candidates from the block map.
void findCandidates(Extraction& x) { findSingularCandidates(x.bw, x.bh, x.blockMap.data(), x.candidates); }

// Step 6: pixel orientation into B, pixel unreliability into A (A's grey
// values are consumed).
void estimatePixelOrientation(Extraction& x) {
  pixelOrientation(x.w, x.h, x.a.rows(), x.b.rows(), x.s.orientationRadius, x.s.reliabilityRadius,
                   x.s.pixelContrastFloor, x.s.squaredDifferences != 0);
}

// Step 7: candidates grouped and placed on pixels of B, into the record.
void placeSingularPoints(Extraction& x) { locateSingularPoints(x.w, x.h, x.b.rows(), x.candidates, x.fs); }

// Step 8: background into bit 7 of B; M = mean unreliability of the foreground.
void segmentForeground(Extraction& x) {
  x.meanUnreliability =
      segment(x.w, x.h, x.b.rows(), x.a.rows(), x.fs, x.s.foregroundRadius, x.s.foregroundLevel);
}

// Step 9: optional growing and hole filling of the foreground.
void shapeForeground(Extraction& x) {
  if (x.s.growForeground) dilateForeground(x.w, x.h, x.b.rows(), kGrowRadius);
  if (x.s.fillHoles) fillBackgroundHoles(x.w, x.h, x.b.rows());
}

// Step 10: I smoothed along the pixel orientation.
void smoothAlongRidges(Extraction& x) { orientedSmooth(x.w, x.h, x.image, x.b.rows()); }

// The last operation of binarisation: against the window mean whose radius the
// edge density in A chooses, or the plain local mean.
void thresholdImage(Extraction& x) {
  if (x.s.adaptiveBinarize)
    adaptiveThreshold(x.w, x.h, x.image, x.a.rows(), x.s.denseEdgeLevel, x.s.sparseEdgeLevel,
                      x.s.smallRadius, x.s.mediumRadius, x.s.largeRadius);
  else
    thresholdMean(x.w, x.h, x.image, x.s.mediumRadius);
}

// Step 11: binarisation of I; when adaptive, A becomes the smoothed edge
// density of a first binary image.
void binarize(Extraction& x) {
  if (x.s.adaptiveBinarize) {
    thresholdTwoMeans(x.w, x.h, x.image, x.a.rows(), x.s.smallRadius, x.s.largeRadius);
    edgeDensity(x.w, x.h, x.a.rows(), x.b.rows(), x.s.edgeRadius);
    meanFilter(x.w, x.h, x.a.rows(), x.s.edgeSmoothRadius);
  }
  thresholdImage(x);
}

bool resmoothing(const Extraction& x) {
  return x.s.regularizePasses + x.s.extraSmoothBase + x.s.extraSmoothScale != 0;
}

// Step 12: smoothing of the binary image along its own orientation, extra
// smoothing where the flow is unreliable (B gets the new orientation), and
// binarisation again.
void resmooth(Extraction& x) {
  if (x.s.regularizePasses)
    regularize(x.w, x.h, x.image, x.s.regularizeRadius, x.s.regularizePasses);
  if (x.s.extraSmoothBase + x.s.extraSmoothScale != 0) {
    planExtraSmoothing(x.w, x.h, x.image, x.b.rows(), x.a.rows(), x.fs, x.s.variationRadius,
                       x.s.unreliableHigh, x.s.unreliableLow, x.s.extraSmoothBase,
                       x.s.extraSmoothScale);
    runExtraSmoothing(x.w, x.h, x.image, x.b.rows(), x.a.rows());
  }
  thresholdImage(x);
}

// Step 13: 3 x 3 majority filter with a white border.
void cleanBinary(Extraction& x) { majorityFilter(x.w, x.h, x.image); }

// Step 14: A = the binary image; the background of I becomes white.
void maskBackground(Extraction& x) {
  copyImage(x.w, x.h, x.image, x.a.rows());
  for (int y = 0; y < x.h; ++y) {
    uint8_t* row = x.image[y];
    const uint8_t* mask = x.b[y];
    for (int i = 0; i < x.w; ++i)
      if (mask[i] & kBackgroundBit) row[i] = 255;
  }
}

// Step 15: ridge density of the binary image over the foreground.
void measureDensity(Extraction& x) {
  x.fs.density = static_cast<uint8_t>(densityOf(x.w, x.h, x.a.rows(), x.b.rows()));
}

// Step 16: A thinned to a one-pixel skeleton.
void thinRidges(Extraction& x) { thin(x.w, x.h, x.a.rows(), x.s.thinningIterations); }

// Step 17: gaps bridged, then loops, triangles and bridges at bifurcations removed.
void repairSkeleton(Extraction& x) {
  bridgeGaps(x.w, x.h, x.a.rows(), x.b.rows());
  repairBifurcations(x.w, x.h, x.a.rows(), x.b.rows());
}

// Step 18: endings and bifurcations of the skeleton into the record.
void findMinutiae(Extraction& x) { detectMinutiae(x.w, x.h, x.a.rows(), x.b.rows(), x.fs); }

// Step 19: implausible minutiae get negative directions (observers see them
// so); the patch test needs a clear enough print.
void filterFound(Extraction& x) {
  const bool patchTest =
      x.s.patchCheck && x.meanUnreliability <= kPatchTestMaxUnreliability;
  filterMinutiae(x.w, x.h, x.inputCopy.rows(), x.b.rows(), x.fs, x.s.pairFilter != 0, patchTest);
}

int run(Extraction& x) {
  if (x.s.patchCheck) {
    keepInputCopy(x);
    x.done(kStepInputCopy);
  }
  preprocess(x);
  x.done(kStepPreprocess);
  estimateBlockOrientation(x);
  x.done(kStepBlockOrientation);
  writeOrientationMap(x);
  x.done(kStepMapOutput);
  findCandidates(x);
  x.done(kStepSingularCandidates);
  estimatePixelOrientation(x);
  x.done(kStepPixelOrientation);
  placeSingularPoints(x);
  x.done(kStepSingularPoints);
  segmentForeground(x);
  x.done(kStepSegmentation);
  shapeForeground(x);
  x.done(kStepForegroundShape);

  smoothAlongRidges(x);
  x.done(kStepOrientedSmooth);
  binarize(x);
  x.done(kStepBinarize);
  if (resmoothing(x)) {
    resmooth(x);
    x.done(kStepRegularize);
  }
  cleanBinary(x);
  x.done(kStepMajority);
  maskBackground(x);
  x.done(kStepMaskBackground);
  measureDensity(x);
  x.done(kStepDensity);
  thinRidges(x);
  x.done(kStepThinning);
  repairSkeleton(x);
  x.done(kStepRepair);
  findMinutiae(x);
  x.done(kStepMinutiae);
  filterFound(x);
  x.done(kStepFilter);
  compactMinutiae(x.fs);

  // Step 20: the working images are freed with `x`; the result follows M.
  return x.meanUnreliability < x.s.rejectLevel ? kOk : kPoorImage;
}

}  // namespace

int extractWithStages(int width, int height, Image image, int dpi, FeatureSet* fs, Context* ctx,
                      StageObserver* observer) {
  if (fs) {
    std::fill(&fs->orientationMap[0][0], &fs->orientationMap[0][0] + sizeof fs->orientationMap,
              kNoOrientation);
  }
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (dpi < kMinDpi || dpi > kMaxDpi) return kBadResolution;
  if (width < kMinImageSide || width > kMaxImageSide || height < kMinImageSide ||
      height > kMaxImageSide)
    return kBadImageSize;
  if (!image || !fs) return kMissingArgument;
  try {
    Extraction x(width, height, image, *fs, extractionSettings(*c, width, height), observer);
    if (!x.allocated()) return kOutOfMemory;
    return run(x);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int extract(int width, int height, Image image, int dpi, FeatureSet* fs, Context* ctx) {
  return extractWithStages(width, height, image, dpi, fs, ctx, nullptr);
}

}  // namespace tamsek

#include "extract/extract.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "extract/orientation.h"
#include "extract/preprocess.h"
#include "extract/segment.h"
#include "extract/singular.h"

namespace tamsek {

Context extractionSettings(const Context& ctx, int width, int height) {
  Context s = ctx;
  s.matchWorkArea = nullptr;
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

  // Steps 10-19 (enhancement, binarisation, thinning, minutiae) follow here.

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

#include "extract/extract.h"

#include <algorithm>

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

int extract(int width, int height, Image image, int dpi, FeatureSet* fs, Context* ctx) {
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
  const Context settings = extractionSettings(*c, width, height);
  (void)settings;
  return kPoorImage;
}

}  // namespace tamsek

/*
 * Runs extraction on one image the way the engine does. The image is first cut to its central
 * part, then extracted with a fresh context, an optional preset and the given resolution. A result
 * of kOk or kPoorImage is then packed into a compact verification template with a map; other
 * results leave the template bytes empty.
 */
#include "tools/tamsek/engine_extract.h"

#include <algorithm>
#include <string>

#include "extract/central_cut.h"
#include "match/compact_template.h"
#include "tools/tamsek/commands.h"

namespace tamsek::cli {

GreyImage cutToEngineSize(const GreyImage& image, int& offsetX, int& offsetY) {
  const ImageRegion region = centralCut(image.width, image.height);
  offsetX = region.x;
  offsetY = region.y;
  GreyImage cut(region.width, region.height);
  std::vector<uint8_t*> rows = cut.rows();
  copyRegion(image.pixels.data(), image.width, region, rows.data());
  return cut;
}

EngineExtraction extractLikeEngine(const GreyImage& image, std::optional<int> preset, int dpi,
                                   StageObserver* observer) {
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  // The preset is set before extraction so that it governs every stage.
  if (preset && setParameter(1000, *preset, ctx.get()) != kOk)
    throw CommandError("unknown preset " + std::to_string(*preset));

  EngineExtraction out;
  out.image = cutToEngineSize(image, out.offsetX, out.offsetY);
  out.features = std::make_unique<FeatureSet>();
  clearFeatureSet(*out.features);
  std::vector<uint8_t*> rows = out.image.rows();
  out.result = extractWithStages(out.image.width, out.image.height, rows.data(), dpi,
                                 out.features.get(), ctx.get(), observer);
  if (out.result == kOk || out.result == kPoorImage) {
    out.templateBytes.resize(kTemplateBudget);
    const int n = writeCompactTemplate(*out.features, kKindVerification, true,
                                       kEngineTemplateVersion, out.templateBytes.data());
    // A negative result from the writer leaves the template empty instead of being cast to a huge
    // size.
    out.templateBytes.resize(static_cast<size_t>(std::max(n, 0)));
  }
  return out;
}

}  // namespace tamsek::cli

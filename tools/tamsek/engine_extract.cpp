#include "tools/tamsek/engine_extract.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "match/compact_template.h"
#include "tools/tamsek/commands.h"

namespace tamsek::cli {

GreyImage cutToEngineSize(const GreyImage& image, int& offsetX, int& offsetY) {
  const int w = std::min(image.width, kEngineMaxSide);
  const int h = std::min(image.height, kEngineMaxSide);
  offsetX = image.width > kEngineMaxSide ? (image.width - kEngineMaxSide) / 2 : 0;
  offsetY = image.height > kEngineMaxSide ? (image.height - kEngineMaxSide) / 2 : 0;
  GreyImage cut(w, h);
  for (int y = 0; y < h; ++y)
    std::memcpy(cut.row(y), image.row(y + offsetY) + offsetX, static_cast<size_t>(w));
  return cut;
}

EngineExtraction extractLikeEngine(const GreyImage& image, std::optional<int> preset, int dpi,
                                   StageObserver* observer) {
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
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
    out.templateBytes.resize(static_cast<size_t>(std::max(n, 0)));
  }
  return out;
}

}  // namespace tamsek::cli

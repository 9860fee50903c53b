#include "tools/tamsek/features_from_file.h"

#include <nlohmann/json.hpp>

#include "extract/extract.h"
#include "match/template_decode.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/feature_json.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/io.h"

namespace tamsek::cli {

int extractImage(int width, int height, uint8_t** rows, FeatureSet& out) {
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  clearFeatureSet(out);
  const int rc = extract(width, height, rows, kImageDpi, &out, ctx.get());
  if (rc != kOk && rc != kPoorImage) {
    throw CommandError("extraction failed with result " + std::to_string(rc) + " (" +
                       std::to_string(width) + " x " + std::to_string(height) + ")");
  }
  return rc;
}

LoadedFeatures featuresFromFile(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  LoadedFeatures loaded;
  loaded.features = std::make_unique<FeatureSet>();
  FeatureSet& f = *loaded.features;
  clearFeatureSet(f);

  if (templateFamily(bytes) != TemplateFamily::kUnknown) {
    if (decodeTemplate(bytes, f) == 0) throw CommandError("not a readable template: " + path);
    loaded.source = LoadedFeatures::Source::kTemplate;
    return loaded;
  }
  size_t first = 0;
  while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\n' ||
                                  bytes[first] == '\r' || bytes[first] == '\t')) {
    ++first;
  }
  if (first < bytes.size() && bytes[first] == '{') {
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
      throw CommandError("bad JSON in " + path + ": " + e.what());
    }
    featureSetFromJson(j, f);
    loaded.source = LoadedFeatures::Source::kJson;
    return loaded;
  }
  GreyImage image;
  try {
    image = decodeGreyImage(bytes.data(), bytes.size(), path);
  } catch (const ImageError& e) {
    throw CommandError(path + " is neither a template, feature JSON nor a readable image: " +
                       e.what());
  }
  std::vector<uint8_t*> rows = image.rows();
  loaded.extractResult = extractImage(image.width, image.height, rows.data(), f);
  loaded.source = LoadedFeatures::Source::kImage;
  return loaded;
}

}  // namespace tamsek::cli

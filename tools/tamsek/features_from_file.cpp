/*
 * Loads a FeatureSet from a file by its content, not its name: a template of a known family, then
 * a feature JSON object, then any image, which is extracted. inputLimitFor makes the same first
 * two tests on the opening bytes, so readFile bounds each kind by its own limit. Every failure
 * along the way is rethrown as CommandError naming the path.
 */
#include "tools/tamsek/features_from_file.h"

#include <nlohmann/json.hpp>

#include "match/template_decode.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/engine_extract.h"
#include "tools/tamsek/feature_json.h"
#include "tools/tamsek/file_io.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::cli {

namespace {

// Only an object counts: leading spaces, tabs and line ends are skipped, and input starting with
// '[' falls through to image decoding.
bool startsJson(std::span<const uint8_t> bytes) {
  size_t first = 0;
  while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\n' ||
                                  bytes[first] == '\r' || bytes[first] == '\t')) {
    ++first;
  }
  return first < bytes.size() && bytes[first] == '{';
}

}  // namespace

size_t inputLimitFor(std::span<const uint8_t> head) {
  // Tests in featuresFromFile's order, so the limit is that of the branch that will read the
  // bytes.
  if (templateFamily(head) != TemplateFamily::kUnknown) return kMaxTemplateFileBytes;
  if (startsJson(head)) return kMaxTextFileBytes;
  return kMaxImageFileBytes;
}

LoadedFeatures featuresFromFile(const std::string& path, ImageFeatures images) {
  const std::vector<uint8_t> bytes = readFile(path, inputLimitFor);
  LoadedFeatures loaded;
  loaded.features = std::make_unique<FeatureSet>();
  FeatureSet& f = *loaded.features;
  clearFeatureSet(f);

  if (templateFamily(bytes) != TemplateFamily::kUnknown) {
    if (decodeTemplate(bytes, f) == 0) throw CommandError("not a readable template: " + path);
    loaded.source = LoadedFeatures::Source::kTemplate;
    return loaded;
  }
  if (startsJson(bytes)) {
    nlohmann::json j;
    try {
      j = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
      throw CommandError("bad JSON in " + path + ": " + e.what());
    }
    try {
      featureSetFromJson(j, f);
    } catch (const CommandError& e) {
      throw CommandError(path + ": " + e.what());
    }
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
  EngineExtraction x = extractLikeEngine(image, std::nullopt, kEngineDpi);
  // A poor image is still accepted; its result code is kept in extractResult for the caller.
  if (x.result != kOk && x.result != kPoorImage) {
    throw CommandError("extraction of " + path + " failed with result " + std::to_string(x.result));
  }
  if (images == ImageFeatures::kThroughTemplate) {
    clearFeatureSet(f);
    // f now holds only what the verification template keeps; an empty template counts as
    // unreadable.
    if (x.templateBytes.empty() || decodeTemplate(x.templateBytes, f) == 0)
      throw CommandError("the verification template of " + path + " does not read back");
  } else {
    // Replaces the set allocated above with the extraction's own one.
    loaded.features = std::move(x.features);
  }
  loaded.extractResult = x.result;
  loaded.source = LoadedFeatures::Source::kImage;
  return loaded;
}

}  // namespace tamsek::cli

// Feature sets from files for the matching commands (match, enroll, eval,
// identify): a template of any family, a feature JSON file (as
// `tamsek extract --features` or `tamsek template decode` write it), or a
// fingerprint image, extracted as `tamsek extract` does (extractLikeEngine:
// cut to 512 x 512, 500 dpi, a fresh context).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/context.h"
#include "core/feature_set.h"

namespace tamsek::cli {

struct LoadedFeatures {
  std::unique_ptr<FeatureSet> features;
  enum class Source { kTemplate, kJson, kImage } source;
  int extractResult = 0;  // images only: 0, or -103 for a poor image (features kept)
};

// What an image's extraction gives the caller.
enum class ImageFeatures {
  kWholeSet,          // every feature extraction found
  kThroughTemplate,   // packed into the version-29 verification template and read
                      // back with decodeTemplate, as the engine stores and compares a capture
};

// The size limit of an input that starts with `head`: a template, a feature
// JSON file and an image each have their own (file_io.h).
size_t inputLimitFor(std::span<const uint8_t> head);

// Reads `path` as a template, a feature JSON file or an image, in that order
// of trial. Throws CommandError when it is none of them.
LoadedFeatures featuresFromFile(const std::string& path,
                                ImageFeatures images = ImageFeatures::kWholeSet);

}  // namespace tamsek::cli

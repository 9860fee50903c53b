// Feature sets from files for the matching commands (match, enroll, eval): a
// template of any family, a feature JSON file (as `tamsek extract` or
// `tamsek template decode` print it), or a fingerprint image, which is
// extracted as `tamsek extract` does (500 dpi, a fresh context per image).
#pragma once

#include <memory>
#include <string>

#include "extract/context.h"
#include "match/feature_set.h"

namespace tamsek::cli {

struct LoadedFeatures {
  std::unique_ptr<FeatureSet> features;
  enum class Source { kTemplate, kJson, kImage } source;
  int extractResult = 0;  // images only: 0, or -103 for a poor image (features kept)
};

// The resolution fingerprint images are extracted at.
inline constexpr int kImageDpi = 500;

// Extracts an 8-bit grey image (rows of `width` bytes, modified in place) with
// a fresh context. Returns 0 or -103 (poor image, record filled all the same);
// throws CommandError for any other result.
int extractImage(int width, int height, uint8_t** rows, FeatureSet& out);

// Reads `path` as a template, a feature JSON file or an image, in that order
// of trial. Throws CommandError when it is none of them.
LoadedFeatures featuresFromFile(const std::string& path);

}  // namespace tamsek::cli

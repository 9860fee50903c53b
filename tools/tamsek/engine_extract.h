// Extraction of one image file as the engine extracts a captured image: an
// image wider or taller than 512 pixels is cut to its central 512 columns or
// rows (offset (size - 512) / 2), the algorithm runs at the given resolution
// (the engine uses 500) with a fresh context, and a result of 0 or -103 is
// packed into a verification template (kind 0, with map, version 29).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "extract/central_cut.h"
#include "extract/extract.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::cli {

inline constexpr int kEngineDpi = 500;
inline constexpr int kEngineTemplateVersion = 29;

struct EngineExtraction {
  int result = 0;                       // extract(): 0, -103, or an error code
  GreyImage image;                      // the cut image as extraction left it (final binary image)
  int offsetX = 0, offsetY = 0;         // where the cut starts in the file's image
  std::unique_ptr<FeatureSet> features;
  std::vector<uint8_t> templateBytes;   // empty unless result is 0 or -103
};

// The central part of at most kCentralCutSide x kCentralCutSide (512 x 512)
// pixels; the offsets say where it starts in `image`.
GreyImage cutToEngineSize(const GreyImage& image, int& offsetX, int& offsetY);

// Runs the engine's extraction on `image`. `preset` applies parameter 1000
// first (throws CommandError for an unknown preset). `observer` sees every step.
EngineExtraction extractLikeEngine(const GreyImage& image, std::optional<int> preset, int dpi,
                                   StageObserver* observer = nullptr);

}  // namespace tamsek::cli

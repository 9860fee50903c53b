// `tamsek show IMAGE -o OUT.png [--scale N] [--preset P] [--dpi D]`: extracts
// the image as `tamsek extract` does and draws what extraction found over it:
// the ridge skeleton faintly, ridge endings (red circles) and bifurcations
// (green squares) each with a tick along its direction, and the singular
// points (cores as magenta circles, deltas as cyan triangles, with an arrow
// along their direction).
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/engine_extract.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/picture.h"

namespace tamsek::cli {

namespace {

// CLI11 fills these fields during parsing. An empty region means the whole cut image, and an unset
// preset leaves the context's parameters as they were created.
struct ShowOptions {
  std::string image;
  std::string output;
  int scale = 2;
  std::vector<int> region;  // x, y, width, height in image pixels
  std::optional<int> preset;
  int dpi = kEngineDpi;
};

constexpr Rgb kEnding = colours::kRed;
constexpr Rgb kBifurcation{20, 170, 40};
constexpr Rgb kSkeleton{40, 110, 230};

// Keeps the repaired skeleton (A after step 17).
struct SkeletonKeeper : StageObserver {
  // Acts only at the repair step and copies that step's rows of A into an image of its own. If
  // that step is never reached, skeleton stays default-constructed.
  void stageDone(const StageView& v) override {
    if (v.step != kStepRepair) return;
    skeleton = GreyImage(v.width, v.height);
    for (int y = 0; y < v.height; ++y) std::copy(v.a[y], v.a[y] + v.width, skeleton.row(y));
  }
  GreyImage skeleton;
};

void run(const ShowOptions& o) {
  // The scale multiplies both sides of the picture, so it is bounded before any image is read.
  if (o.scale < 1 || o.scale > 8) throw CommandError("--scale must lie in 1..8");
  GreyImage image;
  try {
    image = readGreyImage(o.image);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  int offsetX = 0, offsetY = 0;
  // The region checks use the cut image's size, so region coordinates are in cut-image pixels, not
  // the file's.
  const GreyImage input = cutToEngineSize(image, offsetX, offsetY);
  if (!o.region.empty()) {
    const std::vector<int>& r = o.region;
    const std::string given = std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) +
                              "," + std::to_string(r[3]);
    if (r[2] < 1 || r[3] < 1) throw CommandError("--region " + given + ": width and height must be at least 1");
    // Only the start is checked here; a width or height that runs past the edge is clipped after
    // drawing.
    if (r[0] < 0 || r[1] < 0 || r[0] >= input.width || r[1] >= input.height) {
      throw CommandError("--region " + given + " starts outside the " + std::to_string(input.width) + " x " +
                         std::to_string(input.height) + " image");
    }
  }
  SkeletonKeeper keeper;
  // The uncut image is passed because extractLikeEngine makes the same cut itself, so the features
  // share input's coordinates.
  const EngineExtraction x = extractLikeEngine(image, o.preset, o.dpi, &keeper);
  // A poor-image result still yields features to draw; any other nonzero result stops the command.
  if (x.result != kOk && x.result != kPoorImage)
    throw CommandError("extraction failed with result " + std::to_string(x.result) + " (" +
                       std::to_string(input.width) + " x " + std::to_string(input.height) + ")");

  const int s = o.scale;
  Picture p(input.width * s, input.height * s);
  for (int y = 0; y < p.height(); ++y)
    for (int xx = 0; xx < p.width(); ++xx) {
      // The print lightened a little so that the marks stand out.
      const uint8_t g = static_cast<uint8_t>(110 + input.row(y / s)[xx / s] * 145 / 255);
      p.set(xx, y, Rgb{g, g, g});
    }
  // Drawn only when the keeper captured a skeleton as wide as the cut image; each zero skeleton
  // pixel tints its s x s block.
  if (keeper.skeleton.width == input.width) {
    for (int y = 0; y < p.height(); ++y)
      for (int xx = 0; xx < p.width(); ++xx)
        if (keeper.skeleton.row(y / s)[xx / s] == 0) p.blend(xx, y, kSkeleton, 110);
  }
  // Gives the centre of a pixel's s x s block: with s = 3, pixel 10 maps to 31.
  auto centre = [s](int v) { return v * s + s / 2; };
  const FeatureSet& f = *x.features;
  // Counts are clamped to the arrays' capacity so that a bad count cannot index past them. Type 0
  // draws an ending; any other type draws a bifurcation.
  for (int i = 0; i < std::clamp(f.minutiaCount, 0, kMaxMinutiae); ++i) {
    const int cx = centre(f.x[i]), cy = centre(f.y[i]);
    const bool ending = f.type[i] == 0;
    const Rgb c = ending ? kEnding : kBifurcation;
    p.marker(cx, cy, ending ? Marker::kCircle : Marker::kSquare, c, 3 * s);
    p.arrow(cx, cy, f.direction[i], 9 * s, c, s > 1 ? 2 : 1);
  }
  for (int k = 0; k < std::clamp(f.singularCount, 0, kMaxSingular); ++k) {
    const int cx = centre(f.singularX[k]), cy = centre(f.singularY[k]);
    // A positive type draws a core; zero or a negative type draws a delta.
    const bool core = f.singularType[k] > 0;
    const Rgb c = core ? colours::kMagenta : colours::kCyan;
    p.marker(cx, cy, core ? Marker::kCircle : Marker::kTriangle, c, 7 * s);
    // The second marker, one pixel larger, thickens the outline.
    p.marker(cx, cy, core ? Marker::kCircle : Marker::kTriangle, c, 7 * s + 1);
    p.arrow(cx, cy, f.singularDirection[k], 20 * s, c, 2);
  }
  // Cropping comes after drawing, so marks and arrows near the region's edge appear as they do in
  // the full picture.
  if (!o.region.empty()) {
    // The part of the (cut) image to draw; it must start inside the image and
    // is clipped to it.
    const int64_t x0 = o.region[0], y0 = o.region[1];
    // Clipped to the image in 64 bits: x0 = 500 with width 100 on a 512-wide image gives w = 12.
    const int64_t w = std::min<int64_t>(o.region[2], input.width - x0);
    const int64_t h = std::min<int64_t>(o.region[3], input.height - y0);
    Picture part(static_cast<int>(w * s), static_cast<int>(h * s));
    for (int y = 0; y < part.height(); ++y)
      for (int xx = 0; xx < part.width(); ++xx)
        part.set(xx, y, p.at(static_cast<int>(x0 * s) + xx, static_cast<int>(y0 * s) + y));
    p = std::move(part);
  }
  try {
    p.writePng(o.output);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  // The counts reported are the raw ones from the feature set, not the clamped ones.
  nlohmann::json out{{"result", x.result},
                     {"minutiae", f.minutiaCount},
                     {"singular", f.singularCount},
                     {"picture", o.output}};
  std::cout << out.dump() << "\n";
}

void registerShowCommand(CLI::App& app) {
  // The shared options live on inside the callback after this function returns, and CLI11 writes
  // the parsed values into them before the callback runs.
  auto opts = std::make_shared<ShowOptions>();
  CLI::App* cmd = app.add_subcommand(
      "show", "Draw the skeleton, minutiae and singular points extraction finds in an image");
  cmd->add_option("image", opts->image, "Image file: TIFF, PNG, BMP, PGM or JPEG")->required();
  cmd->add_option("-o,--output", opts->output, "PNG file to write")->required();
  cmd->add_option("--scale", opts->scale, "Enlargement of the picture (1..8)")->capture_default_str();
  cmd->add_option("--region", opts->region, "Draw only this part of the image: X,Y,WIDTH,HEIGHT")
      ->delimiter(',')
      ->expected(4);
  cmd->add_option("--preset", opts->preset, "Apply this parameter preset (parameter 1000) first");
  cmd->add_option("--dpi", opts->dpi, "Resolution handed to extraction")
      ->capture_default_str()
      ->check(CLI::Range(kMinDpi, kMaxDpi));
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerShowCommand);

}  // namespace

}  // namespace tamsek::cli

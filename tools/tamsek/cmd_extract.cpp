// `tamsek extract IMAGE [-o FILE] [--preset P] [--dpi D] [--features FILE]
// [--stages DIR]`: extracts an image file as the engine extracts a captured
// image (cut to its central 512 x 512 pixels, 500 dpi, a verification
// template of version 29) and prints {"result", "minutiae", "singular",
// "density", "length"}; -o writes the template, --features the whole feature
// set as JSON. With --stages it also writes what the stages produce, as
// pictures (PNG) and as raw working images (binary PGM holding exactly the
// stored bytes, so that two builds can be compared stage by stage).
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/orientation.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/engine_extract.h"
#include "tools/tamsek/feature_json.h"
#include "tools/tamsek/io.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/picture.h"
#include "tools/tamsek/second_generation.h"

namespace tamsek::cli {

using nlohmann::json;

namespace {

struct ExtractOptions {
  std::string image;
  std::string stagesDir;
  std::string output;
  std::string featuresFile;
  std::optional<int> preset;
  int dpi = kEngineDpi;
  int generation = 0;  // 10: the second-generation library
};

// Spacing of the orientation lines drawn over pixel images.
constexpr int kFieldStep = 12;

// Writes the stage files as the driver reports its steps.
class StageWriter : public StageObserver {
 public:
  explicit StageWriter(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void stageDone(const StageView& v) override {
    switch (v.step) {
      case kStepPreprocess:
        // Image A: smoothed and contrast-stretched grey image.
        stretched_ = GreyImage(v.width, v.height);
        for (int y = 0; y < v.height; ++y) std::copy(v.a[y], v.a[y] + v.width, stretched_.row(y));
        pgm("stretched.pgm", v.width, v.height, v.a);
        png("stretched.png", stretched_);
        break;
      case kStepBlockOrientation:
        writeBlockMap(v);
        break;
      case kStepPixelOrientation:
        pgm("unreliability.pgm", v.width, v.height, v.a);
        png("unreliability.png", v.width, v.height, v.a);
        break;
      case kStepSingularCandidates:
        break;
      case kStepForegroundShape:
        pgm("orientation.pgm", v.width, v.height, v.b);
        writeForeground(v);
        writeSingular(v);
        break;
      case kStepOrientedSmooth:
        pgm("smoothed.pgm", v.width, v.height, v.image);
        break;
      case kStepMajority:
        // The final binary image (I after the majority filter).
        pgm("binary.pgm", v.width, v.height, v.image);
        png("binary.png", v.width, v.height, v.image);
        break;
      case kStepThinning:
        thinned_ = GreyImage(v.width, v.height);
        for (int y = 0; y < v.height; ++y) std::copy(v.a[y], v.a[y] + v.width, thinned_.row(y));
        pgm("thinned.pgm", v.width, v.height, v.a);
        writeSkeleton("thinned.png", v, nullptr);
        break;
      case kStepRepair:
        pgm("repaired.pgm", v.width, v.height, v.a);
        writeSkeleton("repaired.png", v, &thinned_);
        break;
      case kStepFilter:
        writeDetected(v);
        break;
      default:
        break;
    }
  }

  const std::vector<std::string>& written() const { return written_; }

 private:
  std::string path(const std::string& name) {
    written_.push_back(name);
    return (dir_ / name).string();
  }
  void pgm(const std::string& name, int w, int h, const uint8_t* const* rows) { writePgm(path(name), w, h, rows); }
  void png(const std::string& name, const GreyImage& g) { writePng(path(name), g); }
  void png(const std::string& name, int w, int h, const uint8_t* const* rows) {
    GreyImage g(w, h);
    for (int y = 0; y < h; ++y) std::copy(rows[y], rows[y] + w, g.row(y));
    writePng(path(name), g);
  }

  // The stretched image dimmed toward grey, as a background for drawings.
  Picture background(int w, int h) const {
    Picture p(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t g = static_cast<uint8_t>(64 + stretched_.row(y)[x] / 2);
        p.set(x, y, Rgb{g, g, g});
      }
    return p;
  }

  // blockmap.pgm (bw x bh bytes after validation) and blockmap.png: one
  // yellow line per block along its orientation; invalid blocks tinted red,
  // blocks without a measurable orientation marked with a magenta dot.
  void writeBlockMap(const StageView& v) {
    std::vector<const uint8_t*> rows(static_cast<size_t>(v.blockHeight));
    for (int j = 0; j < v.blockHeight; ++j) rows[j] = v.blockOrientation + static_cast<size_t>(j) * v.blockWidth;
    pgm("blockmap.pgm", v.blockWidth, v.blockHeight, rows.data());
    Picture p = background(v.width, v.height);
    for (int j = 0; j < v.blockHeight; ++j)
      for (int i = 0; i < v.blockWidth; ++i) {
        const int o = rows[j][i];
        const int cx = i * kBlockSide + kBlockSide / 2, cy = j * kBlockSide + kBlockSide / 2;
        if (o == kInvalidBlock) {
          for (int y = j * kBlockSide; y < (j + 1) * kBlockSide; ++y)
            for (int x = i * kBlockSide; x < (i + 1) * kBlockSide; ++x) p.blend(x, y, colours::kRed, 70);
        } else if (o == kUnmeasured) {
          p.point(cx, cy, colours::kMagenta, 2);
        } else {
          p.orientedSegment(cx, cy, o, 7, colours::kYellow, 2);
        }
      }
    p.writePng(path("blockmap.png"));
  }

  // foreground.png: background pixels (bit 7 of B) tinted blue.
  void writeForeground(const StageView& v) {
    Picture p = background(v.width, v.height);
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x)
        if (v.b[y][x] & kBackgroundBit) p.blend(x, y, colours::kBlue, 140);
    p.writePng(path("foreground.png"));
  }

  // singular.png: the pixel orientation field on a 12-pixel grid over the
  // foreground, cores as red circles and deltas as green triangles, each with
  // an arrow along its direction (whorl-like centres of type +-2 in magenta).
  void writeSingular(const StageView& v) {
    Picture p = background(v.width, v.height);
    for (int y = kFieldStep / 2; y < v.height; y += kFieldStep)
      for (int x = kFieldStep / 2; x < v.width; x += kFieldStep) {
        const int b = v.b[y][x];
        if ((b & kBackgroundBit) || (b & kOrientationBits) == kUnmeasured) continue;
        p.orientedSegment(x, y, b & kOrientationBits, 5, colours::kCyan, 2);
      }
    const FeatureSet& f = *v.featureSet;
    for (int k = 0; k < f.singularCount && k < kMaxSingular; ++k) {
      const int x = f.singularX[k], y = f.singularY[k], t = f.singularType[k];
      const Rgb c = t == 1 ? colours::kRed : t == -1 ? colours::kGreen : colours::kMagenta;
      p.marker(x, y, t > 0 ? Marker::kCircle : Marker::kTriangle, c, 8);
      p.marker(x, y, t > 0 ? Marker::kCircle : Marker::kTriangle, c, 9);
      p.arrow(x, y, f.singularDirection[k], 30, c, 2);
    }
    p.writePng(path("singular.png"));
  }

  // thinned.png / repaired.png: the skeleton in yellow over the dimmed image;
  // against the skeleton before repair, pixels the repair removed in red and
  // pixels it added in green.
  void writeSkeleton(const std::string& name, const StageView& v, const GreyImage* before) {
    Picture p = background(v.width, v.height);
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        const bool now = v.a[y][x] == 0;
        const bool was = before ? before->row(y)[x] == 0 : now;
        if (now && was) p.set(x, y, colours::kYellow);
        else if (now) p.set(x, y, colours::kGreen);
        else if (was) p.set(x, y, colours::kRed);
      }
    p.writePng(path(name));
  }

  // detected.json: every detected minutia as step 19 leaves it, before the
  // rejected ones (negative direction: the reason) are removed.
  void writeDetected(const StageView& v) {
    const FeatureSet& f = *v.featureSet;
    std::string text = "{\"minutiae\":[";
    for (int i = 0; i < std::clamp(f.minutiaCount, 0, kMaxMinutiae); ++i) {
      const json m{{"x", f.x[i]}, {"y", f.y[i]}, {"direction", f.direction[i]},
                   {"type", f.type[i]}, {"variation", f.variation[i]}};
      text += (i ? ",\n " : "\n ") + m.dump();
    }
    text += "\n]}\n";
    writeBytes(path("detected.json"), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  std::filesystem::path dir_;
  GreyImage stretched_;
  GreyImage thinned_;
  std::vector<std::string> written_;
};

// --generation 10: the library's TAMSEK_EXTRACT on the whole image; prints
// {"result","length","quality"} and writes the template with -o.
void runSecondGeneration(const ExtractOptions& o) {
  SecondGeneration library;
  const SecondGeneration::Extracted e = library.extractImage(o.image);
  if (!o.output.empty() && !e.bytes.empty()) writeBytes(o.output, e.bytes.data(), e.bytes.size());
  const nlohmann::json out = {{"result", e.result}, {"length", e.bytes.size()}, {"quality", e.quality}};
  std::cout << out.dump() << "\n";
  if (e.bytes.empty()) throw CommandError("the second-generation library extracted no template (result " +
                                          std::to_string(e.result) + ")");
}

void run(const ExtractOptions& o) {
  if (o.generation == 10) return runSecondGeneration(o);
  GreyImage image;
  try {
    image = readGreyImage(o.image);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  std::unique_ptr<StageWriter> writer;
  if (!o.stagesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.stagesDir, ec);
    if (ec || !std::filesystem::is_directory(o.stagesDir))
      throw CommandError("cannot create folder " + o.stagesDir);
    writer = std::make_unique<StageWriter>(o.stagesDir);
  }
  // M as the driver reports it (the result code only tells its side of the level).
  struct MeanProbe : StageObserver {
    StageObserver* next = nullptr;
    int mean = 255;
    void stageDone(const StageView& v) override {
      mean = v.meanUnreliability;
      if (next) next->stageDone(v);
    }
  } probe;
  probe.next = writer.get();

  EngineExtraction x;
  try {
    x = extractLikeEngine(image, o.preset, o.dpi, &probe);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  if (x.result != kOk && x.result != kPoorImage)
    throw CommandError("extraction failed with result " + std::to_string(x.result) + " (" +
                       std::to_string(x.image.width) + " x " + std::to_string(x.image.height) + ")");
  const FeatureSet& f = *x.features;
  if (!o.output.empty()) writeBytes(o.output, x.templateBytes.data(), x.templateBytes.size());
  if (!o.featuresFile.empty()) {
    json features = featureSetToJson(f);
    features["result"] = x.result;
    features["width"] = x.image.width;
    features["height"] = x.image.height;
    features["offsetX"] = x.offsetX;
    features["offsetY"] = x.offsetY;
    features["meanUnreliability"] = probe.mean;
    const std::string text = features.dump() + "\n";
    writeBytes(o.featuresFile, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  json out;
  out["result"] = x.result;
  out["minutiae"] = f.minutiaCount;
  out["singular"] = f.singularCount;
  out["density"] = f.density;
  out["length"] = x.templateBytes.size();
  if (writer) out["stages"] = writer->written();
  std::cout << out.dump() << "\n";
}

void registerExtractCommand(CLI::App& app) {
  auto opts = std::make_shared<ExtractOptions>();
  CLI::App* cmd = app.add_subcommand("extract", "Extract features from an image file");
  cmd->add_option("image", opts->image, "Image file: TIFF, PNG, BMP, PGM or JPEG (8-bit grey; colour is converted)")
      ->required();
  cmd->add_option("-o,--output", opts->output, "Write the verification template (version 29) to FILE");
  cmd->add_option("--preset", opts->preset, "Apply this parameter preset (parameter 1000) first");
  cmd->add_option("--dpi", opts->dpi, "Resolution handed to extraction")
      ->capture_default_str()
      ->check(CLI::Range(kMinDpi, kMaxDpi));
  cmd->add_option("--features", opts->featuresFile,
                  "Write the whole feature set as JSON (the shape `tamsek match` reads)");
  cmd->add_option("--stages", opts->stagesDir,
                  "Folder for stage pictures (PNG) and raw working images (PGM)");
  cmd->add_option("--generation", opts->generation,
                  "10: extract with the second-generation library (fpslib) into its template")
      ->check(CLI::IsMember({0, 10}));
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerExtractCommand);

}  // namespace

}  // namespace tamsek::cli

// `tamsek extract IMAGE [--stages DIR]`: runs extraction on an image file and
// prints the result as JSON; with --stages it also writes what the stages
// produce, as pictures (PNG) and as raw working images (binary PGM holding
// exactly the stored bytes, so that two builds can be compared stage by stage).
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/orientation.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/feature_json.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/picture.h"

namespace tamsek::cli {

using nlohmann::json;

namespace {

struct ExtractOptions {
  std::string image;
  std::string stagesDir;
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

  std::filesystem::path dir_;
  GreyImage stretched_;
  std::vector<std::string> written_;
};

void run(const ExtractOptions& o) {
  GreyImage image;
  try {
    image = readGreyImage(o.image);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);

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

  std::vector<uint8_t*> rows = image.rows();
  int rc;
  try {
    rc = extractWithStages(image.width, image.height, rows.data(), 500, f.get(), ctx.get(), &probe);
  } catch (const ImageError& e) {
    throw CommandError(e.what());
  }
  if (rc != kOk && rc != kPoorImage)
    throw CommandError("extraction failed with result " + std::to_string(rc) + " (" +
                       std::to_string(image.width) + " x " + std::to_string(image.height) + ")");
  json out;
  out["result"] = rc;
  out["width"] = image.width;
  out["height"] = image.height;
  out["meanUnreliability"] = probe.mean;
  out.update(featureSetToJson(*f));
  if (writer) out["stages"] = writer->written();
  std::cout << out.dump() << "\n";
}

void registerExtractCommand(CLI::App& app) {
  auto opts = std::make_shared<ExtractOptions>();
  CLI::App* cmd = app.add_subcommand("extract", "Extract features from an image file");
  cmd->add_option("image", opts->image, "Image file: TIFF, PNG, BMP, PGM or JPEG (8-bit grey; colour is converted)")
      ->required();
  cmd->add_option("--stages", opts->stagesDir,
                  "Folder for stage pictures (PNG) and raw working images (PGM)");
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerExtractCommand);

}  // namespace

}  // namespace tamsek::cli

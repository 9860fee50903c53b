// `tamsek synth --fingers N --impressions K --seed S [--size WxH] [--dpi D]
// [--first F] [--threads T] -o DIR`: a set of synthetic fingerprints, files
// DIR/<finger>_<impression>.png (fingers F.., impressions 1..K), the same
// bytes for the same seed, size and resolution whatever the thread count.
// A progress bar goes to stderr when it is a terminal; a summary as JSON to stdout.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "synth/generator.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::cli {

namespace {

// The size stays text until run parses it into synth.width and synth.height.
struct SynthCommandOptions {
  synth::SynthOptions synth;
  std::string size = "388x374";
  std::string output;
};

void parseSize(const std::string& text, synth::SynthOptions& o) {
  // One to five digits per side keeps stoi within int range. The separator may be x or X, and
  // range checks are left to checkOptions.
  static const std::regex shape(R"(^(\d{1,5})[xX](\d{1,5})$)");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) throw CommandError("--size must be WxH, as 388x374");
  o.width = std::stoi(m[1].str());
  o.height = std::stoi(m[2].str());
}

// "[#####-----]  412/800 images" on one line of the terminal, redrawn when
// the bar or the count changes.
class ProgressBar {
 public:
  // When disabled, update returns at once and nothing reaches stderr.
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  void update(int done, int total) {
    if (!enabled_) return;
    constexpr int kWidth = 40;
    // done times 40 is formed in 64 bits before dividing: 412 of 800 gives 16480 / 800 = 20 filled
    // cells.
    const int filled = static_cast<int>(int64_t{done} * kWidth / total);
    const auto now = std::chrono::steady_clock::now();
    // Redraws when the run is complete, when the bar grew, or when 200 ms have passed. lastFilled_
    // starts at -1 so the first call always draws.
    if (done != total && filled == lastFilled_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastFilled_ = filled;
    lastDraw_ = now;
    // The leading carriage return makes each draw overwrite the previous bar on the same line.
    std::fprintf(stderr, "\r[%s%s] %d/%d images", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kWidth - filled), '-').c_str(), done, total);
    // The final draw ends the line, so later output starts on a fresh one.
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  int lastFilled_ = -1;
  std::chrono::steady_clock::time_point lastDraw_{};
};

void run(SynthCommandOptions& o) {
  // The size is parsed first so that checkOptions sees the width and height.
  parseSize(o.size, o.synth);
  if (const std::string problem = synth::checkOptions(o.synth); !problem.empty()) throw CommandError(problem);
  // Summed in 64 bits so the sum cannot overflow. The last finger, first + fingers - 1, must not
  // exceed kMaxFingers; for example, first 101 with 10 fingers ends at 110.
  if (int64_t{o.synth.firstFinger} + o.synth.fingers > synth::kMaxFingers + int64_t{1})
    throw CommandError("--first + --fingers must stay within " + std::to_string(synth::kMaxFingers));
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error-code overloads do not throw. A failed creation, or an existing path that is not a
  // directory, is caught by the is_directory check.
  fs::create_directories(o.output, ec);
  if (!fs::is_directory(o.output, ec)) throw CommandError("cannot make the folder " + o.output);

  ProgressBar bar(::isatty(STDERR_FILENO) != 0);
  const auto start = std::chrono::steady_clock::now();
  // The first callback receives each generated image with its finger and impression numbers; the
  // second reports progress to the bar.
  synth::generateSet(
      o.synth,
      [&](int finger, int impression, const synth::Image& image) {
        const fs::path file = fs::path(o.output) / (std::to_string(finger) + "_" + std::to_string(impression) + ".png");
        try {
          // Written as a one-channel PNG; write errors become command errors.
          writePng(file.string(), image.width, image.height, 1, image.pixels.data());
        } catch (const ImageError& e) {
          throw CommandError(e.what());
        }
      },
      [&](int done, int total) { bar.update(done, total); });
  // The time covers both generation and writing.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const nlohmann::json out = {{"folder", o.output},
                              {"fingers", o.synth.fingers},
                              {"impressions", o.synth.impressions},
                              {"images", o.synth.fingers * o.synth.impressions},
                              {"firstFinger", o.synth.firstFinger},
                              {"width", o.synth.width},
                              {"height", o.synth.height},
                              {"dpi", o.synth.dpi},
                              {"seed", o.synth.seed},
                              {"seconds", seconds}};
  std::cout << out.dump() << "\n";
}

void registerSynthCommand(CLI::App& app) {
  auto opts = std::make_shared<SynthCommandOptions>();
  // Set before parsing so that --threads overrides it; hardware_concurrency may return 0, hence
  // the floor of 1.
  opts->synth.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  CLI::App* cmd = app.add_subcommand("synth", "Generate synthetic fingerprints (<finger>_<impression>.png)");
  cmd->add_option("--fingers", opts->synth.fingers, "Number of fingers")->required();
  cmd->add_option("--impressions", opts->synth.impressions, "Impressions of each finger")->required();
  cmd->add_option("--seed", opts->synth.seed, "Seed: the same seed gives the same images")->required();
  cmd->add_option("--size", opts->size, "Image size WxH (default 388x374)");
  cmd->add_option("--dpi", opts->synth.dpi, "Resolution (default 500)");
  cmd->add_option("--first", opts->synth.firstFinger, "Number of the first finger (default 101)");
  cmd->add_option("--threads", opts->synth.threads, "Generating threads (default: one per core)");
  cmd->add_option("-o,--output", opts->output, "Output folder (made when missing)")->required();
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerSynthCommand);

}  // namespace

}  // namespace tamsek::cli

// Extraction speed on the FVC2002 DB1_B prints (388 x 374, 500 dpi): every
// image of the set once per iteration, with the default context, as the engine
// extracts a captured image. Reports the per-image median, 90th percentile and
// maximum over the set (each image's best thread CPU time over the
// iterations, so that a busy machine does not distort them), and the time of
// each driver step on one print for profiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <time.h>

#include "extract/extract.h"
#include "tools/tamsek/image_io.h"

namespace {

using namespace tamsek;

// CPU time of the calling thread in milliseconds: the figure that does not
// depend on how busy the machine is.
double threadMillis() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct ImageSet {
  std::vector<cli::GreyImage> images;
  std::vector<std::string> names;
  std::string problem;
};

const ImageSet& imageSet() {
  static const ImageSet set = [] {
    ImageSet out;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (std::regex_match(e.path().filename().string(), std::regex(R"(\d+_\d+\.tif)")))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) out.problem = "no images in " + dir.string();
    for (const fs::path& p : files) {
      out.images.push_back(cli::readGreyImage(p.string()));
      out.names.push_back(p.stem().string());
    }
    return out;
  }();
  return set;
}

void BM_ExtractEachImage(benchmark::State& state) {
  const ImageSet& set = imageSet();
  if (!set.problem.empty()) {
    state.SkipWithError(set.problem.c_str());
    return;
  }
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  auto fs = std::make_unique<FeatureSet>();
  std::vector<double> best(set.images.size(), 1e30);
  cli::GreyImage work;
  int64_t minutiae = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < set.images.size(); ++i) {
      work = set.images[i];  // extraction works in place
      std::vector<uint8_t*> rows = work.rows();
      const double start = threadMillis();
      const int rc = extract(work.width, work.height, rows.data(), 500, fs.get(), ctx.get());
      const double took = threadMillis() - start;
      benchmark::DoNotOptimize(rc);
      best[i] = std::min(best[i], took);
      minutiae += fs->minutiaCount;
    }
  }
  std::vector<double> sorted = best;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  state.counters["median_ms"] = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  state.counters["p90_ms"] = sorted[(n * 9) / 10];
  state.counters["max_ms"] = sorted.back();
  state.counters["minutiae_per_image"] =
      static_cast<double>(minutiae) / static_cast<double>(n * state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(n) * state.iterations());
}
BENCHMARK(BM_ExtractEachImage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(2.0);

// The thread CPU time of each driver step on one print (101_1), for
// profiling: the observer reads the clock between steps.
void BM_ExtractSteps(benchmark::State& state) {
  const ImageSet& set = imageSet();
  if (set.images.empty()) {
    state.SkipWithError("no images");
    return;
  }
  struct Clock : StageObserver {
    void stageDone(const StageView& v) override {
      const double now = threadMillis();
      spent[v.step] += now - last;
      last = now;
    }
    double last = 0;
    double spent[20] = {};
  } clock;
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  auto fs = std::make_unique<FeatureSet>();
  cli::GreyImage work;
  for (auto _ : state) {
    work = set.images[0];
    std::vector<uint8_t*> rows = work.rows();
    clock.last = threadMillis();
    benchmark::DoNotOptimize(extractWithStages(work.width, work.height, rows.data(), 500, fs.get(),
                                               ctx.get(), &clock));
  }
  for (int step = 1; step < 20; ++step)
    if (clock.spent[step] > 0)
      state.counters["step" + std::to_string(step) + "_ms"] =
          clock.spent[step] / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExtractSteps)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

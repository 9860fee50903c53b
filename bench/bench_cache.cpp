// 1:N identification speed through the template cache: caches of 1,000 and
// 10,000 registration templates, searched by one and by two threads. Every
// entry lies within the probe's density window and the threshold is out of
// reach, so each search examines the whole cache; the counter entries/s is
// entries examined per second of wall time, entries/cpu-s per second of
// processor time summed over the threads (the rate of one core).
//
// The entries are duplicates of the FVC2002 DB1_B prints (extracted once at
// start-up) with shuffled densities; when the images are missing or the
// extraction yields too few minutiae, synthetic prints stand in (counter real = 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "match/compact_template.h"
#include "match/template_cache.h"
#include "tools/tamsek/image_io.h"

namespace {

using namespace tamsek;

using Bytes = std::vector<uint8_t>;

struct Prints {
  std::vector<Bytes> templates;  // registration templates (26)
  Bytes probe;                   // verification template (29)
  bool real = false;
};

Bytes compact(const FeatureSet& f, int kind, int version) {
  uint8_t out[kTemplateBudget];
  return {out, out + writeCompactTemplate(f, kind, true, version, out)};
}

std::vector<std::unique_ptr<FeatureSet>> realPrints() {
  namespace fs = std::filesystem;
  std::vector<std::unique_ptr<FeatureSet>> prints;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b", ec)) {
    if (e.path().extension() == ".tif") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  Context* ctx = createContext();
  for (const fs::path& p : files) {
    try {
      cli::GreyImage image = cli::readGreyImage(p.string());
      std::vector<uint8_t*> rows = image.rows();
      auto f = std::make_unique<FeatureSet>();
      clearFeatureSet(*f);
      const int rc = extract(image.width, image.height, rows.data(), 500, f.get(), ctx);
      if ((rc == kOk || rc == kPoorImage) && f->minutiaCount >= 10) prints.push_back(std::move(f));
    } catch (const std::exception&) {
    }
  }
  freeContext(ctx);
  if (prints.size() * 2 < files.size() || prints.empty()) prints.clear();
  return prints;
}

std::vector<std::unique_ptr<FeatureSet>> syntheticPrints() {
  std::mt19937 rng(1);
  std::vector<std::unique_ptr<FeatureSet>> prints;
  for (int p = 0; p < 80; ++p) {
    auto f = std::make_unique<FeatureSet>();
    clearFeatureSet(*f);
    f->minutiaCount = 30 + static_cast<int>(rng() % 25);
    for (int i = 0; i < f->minutiaCount; ++i) {
      f->x[i] = 30 + static_cast<int>(rng() % 330);
      f->y[i] = 30 + static_cast<int>(rng() % 310);
      f->direction[i] = static_cast<int>(rng() % 240);
      f->type[i] = static_cast<int>(rng() % 2);
      f->variation[i] = static_cast<int>(rng() % 80);
    }
    f->mapWidth = 24;
    f->mapHeight = 23;
    for (int r = 0; r < 23; ++r)
      for (int c = 0; c < 24; ++c) f->orientationMap[r][c] = static_cast<uint8_t>((r * 5 + c * 3 + p) % 120);
    prints.push_back(std::move(f));
  }
  return prints;
}

const Prints& prints() {
  static const Prints p = [] {
    Prints out;
    std::vector<std::unique_ptr<FeatureSet>> sets = realPrints();
    out.real = !sets.empty();
    if (sets.empty()) sets = syntheticPrints();
    out.probe = compact(*sets[0], kKindVerification, 29);
    out.probe[6] = 128;
    for (const auto& f : sets) out.templates.push_back(compact(*f, kKindRegistration, 26));
    return out;
  }();
  return p;
}

void BM_Identify(benchmark::State& state) {
  const Prints& p = prints();
  const int entries = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  CFPMEMBASE cache;
  std::mt19937 rng(2);
  for (int i = 0; i < entries; ++i) {
    Bytes t = p.templates[static_cast<size_t>(i) % p.templates.size()];
    t[6] = static_cast<uint8_t>(128 - kDensityWindow + static_cast<int>(rng() % (2 * kDensityWindow + 1)));
    if (!addTemplate(&cache, i, t)) {
      state.SkipWithError("the cache refused a template");
      return;
    }
  }
  Context* ctx = createContext();
  int64_t examined = 0;
  const std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    IdentifyOutput out{0, 0, {}};
    benchmark::DoNotOptimize(identify(&cache, p.probe, out, 10000, ctx, threads));
    examined += out.processed;
  }
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  freeContext(ctx);
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(examined), benchmark::Counter::kIsRate);
  // Per second of processor time of all threads: what one core examines.
  state.counters["entries/cpu-s"] = cpuSeconds > 0 ? static_cast<double>(examined) / cpuSeconds : 0;
  state.counters["real"] = p.real ? 1 : 0;
}

BENCHMARK(BM_Identify)
    ->ArgNames({"entries", "threads"})
    ->Args({1000, 1})
    ->Args({1000, 2})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

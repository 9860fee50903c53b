// Second-generation algorithm speed on the FVC2002 DB1_B prints, one thread:
// extraction of one image beside the first-generation extraction of the same
// image; one verification (two prepared templates, full comparison with
// relaxation); building the descriptors of a template; 1:N per gallery
// comparison after the probe is prepared (the quick stage over every entry
// and the full comparison of the shortlist, as the library's cache runs it,
// on one thread; items per second = gallery comparisons per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "fps/extractor.h"
#include "fps/gallery.h"
#include "tools/tamsek/image_io.h"

namespace {

using namespace tamsek;

struct Data {
  std::vector<cli::GreyImage> images;
  std::vector<fps::Print> prints;
  std::vector<fps::PreparedTemplate> prepared;
  std::vector<std::vector<std::uint8_t>> templates;  // the sample templates a host holds
  std::string problem;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (std::regex_match(e.path().filename().string(), std::regex(R"(\d+_\d+\.tif)"))) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      out.problem = "no images in " + dir.string();
      return out;
    }
    std::unique_ptr<Context, int (*)(Context*)> ctx(fps::createExtractionContext(), freeContext);
    for (const fs::path& p : files) {
      out.images.push_back(cli::readGreyImage(p.string()));
      const cli::GreyImage& g = out.images.back();
      fps::Print print;
      fps::extractPrint(g.width, g.height, g.pixels.data(), 500, ctx.get(), print);
      out.prints.push_back(print);
      std::vector<std::uint8_t> bytes(fps::kMaxTemplateSize);
      bytes.resize(std::size_t(fps::writeTemplate(&print, 1, fps::kSampleTemplate, 0, bytes.data())));
      out.templates.push_back(std::move(bytes));
      fps::TemplateContent c;
      c.views.push_back(print);
      out.prepared.emplace_back();
      fps::prepareTemplate(c, out.prepared.back());
    }
    return out;
  }();
  return d;
}

bool ready(benchmark::State& state) {
  if (!data().problem.empty()) {
    state.SkipWithError(data().problem.c_str());
    return false;
  }
  return true;
}

void BM_FirstGenerationExtraction(benchmark::State& state) {
  if (!ready(state)) return;
  const cli::GreyImage& g = data().images[0];
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  auto features = std::make_unique<FeatureSet>();
  ImageBuffer rows(g.width, g.height);
  for (auto _ : state) {
    for (int y = 0; y < g.height; ++y) std::copy(g.row(y), g.row(y) + g.width, rows[y]);
    benchmark::DoNotOptimize(extract(g.width, g.height, rows.rows(), 500, features.get(), ctx.get()));
  }
}
BENCHMARK(BM_FirstGenerationExtraction)->Unit(benchmark::kMillisecond);

void BM_SecondGenerationExtraction(benchmark::State& state) {
  if (!ready(state)) return;
  const cli::GreyImage& g = data().images[0];
  std::unique_ptr<Context, int (*)(Context*)> ctx(fps::createExtractionContext(), freeContext);
  fps::Print print;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fps::extractPrint(g.width, g.height, g.pixels.data(), 500, ctx.get(), print));
  }
}
BENCHMARK(BM_SecondGenerationExtraction)->Unit(benchmark::kMillisecond);

void BM_Describe(benchmark::State& state) {
  if (!ready(state)) return;
  fps::Descriptors d;
  std::size_t i = 0;
  for (auto _ : state) {
    fps::describe(data().prints[i++ % data().prints.size()], d);
    benchmark::DoNotOptimize(d.cylinders.data());
  }
}
BENCHMARK(BM_Describe)->Unit(benchmark::kMicrosecond);

// One verification of two prepared templates: genuine (arg 1) or impostor (0) pairs.
void BM_Verification(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& t = data().prepared;
  fps::MatchWork work;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::size_t a = (k * 8) % t.size();
    const std::size_t b = state.range(0) ? a + 1 + k % 7 : (a + 8 * (1 + k % 9)) % t.size();
    benchmark::DoNotOptimize(fps::matchTemplates(t[a], t[b], work));
    ++k;
  }
}
BENCHMARK(BM_Verification)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One verification as a host asks for it: two template buffers decoded, their
// descriptors built, and compared; genuine (arg 1) or impostor (0) pairs.
void BM_VerificationFromTemplates(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& t = data().templates;
  fps::MatchWork work;
  fps::TemplateContent ca, cb;
  fps::PreparedTemplate pa, pb;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::size_t a = (k * 8) % t.size();
    const std::size_t b = state.range(0) ? a + 1 + k % 7 : (a + 8 * (1 + k % 9)) % t.size();
    fps::readTemplate(t[a].data(), int(t[a].size()), ca);
    fps::readTemplate(t[b].data(), int(t[b].size()), cb);
    fps::prepareTemplate(ca, pa);
    fps::prepareTemplate(cb, pb);
    benchmark::DoNotOptimize(fps::matchTemplates(pa, pb, work));
    ++k;
  }
}
BENCHMARK(BM_VerificationFromTemplates)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// 1:N on one thread over a gallery of `range(0)` entries (the set repeated).
void BM_Identification(benchmark::State& state) {
  if (!ready(state)) return;
  const auto& t = data().prepared;
  fps::Gallery gallery;
  for (int i = 0; i < state.range(0); ++i) gallery.put(i + 1, {}, t[std::size_t(i) % t.size()]);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gallery.identify(t[k++ % t.size()], fps::kDefaultThreshold, 1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Identification)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// Matching speed on the FVC2002 DB1_B prints: identification comparisons per
// second (one probe prepared by beginIdentify, identifyCandidate per gallery
// entry; genuine and impostor entries separately) and compareFeatureSets per
// pair. The gallery is extracted once at start-up, as `tamsek extract` does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "match/entry_points.h"
#include "tools/tamsek/image_io.h"

namespace {

using namespace tamsek;

// Holds one extracted print: `finger` is the file name up to its first underscore, and the feature
// set is owned through a unique_ptr so that moving a Print into the vector never copies a
// FeatureSet.
struct Print {
  std::string finger;
  std::unique_ptr<FeatureSet> features;
};

// `prints` follows the sorted file order, so all impressions of one finger sit next to each other,
// which `identify` relies on to pick its probes.
struct Gallery {
  std::vector<Print> prints;
  std::string problem;  // why there is no gallery
};

const Gallery& gallery() {
  // Built once, on the first call, by a static local initialiser, and shared by every benchmark
  // after that; extraction is not counted in any benchmark's time.
  static const Gallery g = [] {
    Gallery out;
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error_code overload, a missing or unreadable folder leaves `files` empty instead of
    // throwing, which produces the `problem` message below.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (std::regex_match(e.path().filename().string(), std::regex(R"(\d+_\d+\.tif)"))) {
        files.push_back(e.path());
      }
    }
    // Sorting makes the order of prints fixed across runs and groups each finger's impressions
    // together.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
      out.problem = "no images in " + dir.string();
      return out;
    }
    // One context serves every extraction and is freed once the whole set is done.
    Context* ctx = createContext();
    for (const fs::path& p : files) {
      cli::GreyImage image = cli::readGreyImage(p.string());
      std::vector<uint8_t*> rows = image.rows();
      auto f = std::make_unique<FeatureSet>();
      clearFeatureSet(*f);
      extract(image.width, image.height, rows.data(), 500, f.get(), ctx);
      const std::string name = p.filename().string();
      // For example, "101_2.tif" gives finger "101".
      out.prints.push_back({name.substr(0, name.find('_')), std::move(f)});
    }
    freeContext(ctx);
    return out;
  }();
  return g;
}

bool ready(benchmark::State& state) {
  const Gallery& g = gallery();
  if (!g.problem.empty()) {
    state.SkipWithError(g.problem.c_str());
    return false;
  }
  int64_t minutiae = 0;
  for (const Print& p : g.prints) minutiae += p.features->minutiaCount;
  // Set on every benchmark that gets past the check, so each report shows the mean minutiae per
  // print of the gallery.
  state.counters["minutiae/print"] = double(minutiae) / double(g.prints.size());
  return true;
}

// Probes are the first impression of every finger; `genuine` picks the other
// impressions of the probe's finger, otherwise the prints of other fingers.
void identify(benchmark::State& state, bool genuine) {
  if (!ready(state)) return;
  const auto& prints = gallery().prints;
  Context* ctx = createContext();
  MatchResult result{};
  result.request = kRequestScore;
  std::vector<std::pair<size_t, std::vector<size_t>>> batches;
  for (size_t p = 0; p < prints.size(); ++p) {
    // Only the first print of each run of equal fingers becomes a probe; this depends on the sort
    // above.
    if (p > 0 && prints[p - 1].finger == prints[p].finger) continue;
    std::vector<size_t> entries;
    for (size_t c = 0; c < prints.size(); ++c) {
      // A genuine batch holds the probe finger's other impressions and an impostor batch holds
      // every print of other fingers; the probe itself is never an entry.
      if (c != p && (prints[c].finger == prints[p].finger) == genuine) entries.push_back(c);
    }
    batches.emplace_back(p, std::move(entries));
  }
  int64_t comparisons = 0, accepted = 0;
  for (auto _ : state) {
    for (const auto& [probe, entries] : batches) {
      // beginIdentify and endIdentify bracket each probe's candidates on the same context, so
      // every identifyCandidate call compares against the probe begun last.
      beginIdentify(prints[probe].features.get(), ctx);
      for (size_t c : entries) {
        // Only a kOk return counts as accepted.
        accepted += identifyCandidate(prints[c].features.get(), &result, ctx) == kOk;
        ++comparisons;
      }
      endIdentify(ctx);
    }
  }
  state.SetItemsProcessed(comparisons);
  // Gives the accepted fraction, for example 35 of 70 comparisons gives 0.5; the max with 1 keeps
  // the division defined when nothing was compared.
  state.counters["accepted"] = double(accepted) / double(std::max<int64_t>(comparisons, 1));
  freeContext(ctx);
}

void BM_IdentifyGenuine(benchmark::State& state) { identify(state, true); }
void BM_IdentifyImpostor(benchmark::State& state) { identify(state, false); }
BENCHMARK(BM_IdentifyGenuine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdentifyImpostor)->Unit(benchmark::kMicrosecond);

// compareFeatureSets over every pair of the set, genuine or impostor.
void compare(benchmark::State& state, bool genuine) {
  if (!ready(state)) return;
  const auto& prints = gallery().prints;
  Context* ctx = createContext();
  MatchResult result{};
  result.request = kRequestScore;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t a = 0; a < prints.size(); ++a) {
    for (size_t b = a + 1; b < prints.size(); ++b) {
      // Each unordered pair is stored once, with the later print first.
      if ((prints[a].finger == prints[b].finger) == genuine) pairs.emplace_back(b, a);
    }
  }
  int64_t comparisons = 0;
  size_t next = 0;
  for (auto _ : state) {
    const auto& [first, second] = pairs[next];
    // Cycles through the pairs in order and wraps to the first pair after the last one.
    next = next + 1 == pairs.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(compareFeatureSets(prints[first].features.get(),
                                                prints[second].features.get(), &result, ctx));
    ++comparisons;
  }
  state.SetItemsProcessed(comparisons);
  freeContext(ctx);
}

void BM_CompareGenuinePair(benchmark::State& state) { compare(state, true); }
void BM_CompareImpostorPair(benchmark::State& state) { compare(state, false); }
BENCHMARK(BM_CompareGenuinePair)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareImpostorPair)->Unit(benchmark::kMicrosecond);

}  // namespace

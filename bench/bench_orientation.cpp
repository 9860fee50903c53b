// Window stages of extraction on a 512 x 512 print-like image, at several
// radii: running sums keep the cost per pixel the same whatever the radius.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "extract/orientation.h"
#include "extract/preprocess.h"
#include "extract/segment.h"

namespace {

using namespace tamsek;

// Side of the square test image: each iteration covers 512 x 512 = 262144 pixels.
constexpr int kSide = 512;

struct Work {
  // Each rows[y] points to the start of row y in px, which is the form the stages take as input.
  Work() : px(kSide * kSide), rows(kSide) {
    for (int y = 0; y < kSide; ++y) rows[y] = px.data() + static_cast<size_t>(y) * kSide;
  }
  // A pixel is dark (50) when (x*x/300 + y) % 9 < 4 and light (200) otherwise; down column 0 this
  // gives rows 0-3 dark and rows 4-8 light, and the x*x term bends the ridges.
  void fill() {
    // Curved ridges of period about 9 pixels.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) px[static_cast<size_t>(y) * kSide + x] = ((x * x / 300 + y) % 9 < 4) ? 50 : 200;
  }
  std::vector<uint8_t> px;
  std::vector<uint8_t*> rows;
};

void BM_MeanFilter(benchmark::State& state) {
  Work a;
  a.fill();
  for (auto _ : state) {
    meanFilter(kSide, kSide, a.rows.data(), static_cast<int>(state.range(0)));
    benchmark::ClobberMemory();
  }
  // Counting pixels makes items per second comparable across radii, which is how the constant cost
  // per pixel shows.
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_MeanFilter)->Arg(1)->Arg(16)->Arg(128);

void BM_StretchContrast(benchmark::State& state) {
  Work a, g;
  for (auto _ : state) {
    // Refilling both images and smoothing g happen while timing is paused, so only stretchContrast
    // is measured, and each iteration gets the same input.
    state.PauseTiming();
    a.fill();
    g.fill();
    meanFilter(kSide, kSide, g.rows.data(), 4);
    state.ResumeTiming();
    stretchContrast(kSide, kSide, a.rows.data(), g.rows.data(), static_cast<int>(state.range(0)));
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_StretchContrast)->Arg(16)->Arg(128);

// Orientation and unreliability; range(1) = 1 for squared differences with
// a separate reliability radius (two passes).
void BM_PixelOrientation(benchmark::State& state) {
  Work a, b;
  const int r = static_cast<int>(state.range(0));
  const bool squared = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    a.fill();
    state.ResumeTiming();
    // With range(1) set, the reliability radius is fixed at 20; otherwise the window radius is
    // used for both.
    pixelOrientation(kSide, kSide, a.rows.data(), b.rows.data(), r, squared ? 20 : r, 19, squared);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PixelOrientation)->Args({12, 0})->Args({24, 0})->Args({24, 1});

void BM_Segment(benchmark::State& state) {
  Work u, b;
  u.fill();
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  for (auto _ : state) {
    // u is filled once, outside the loop; range(0) selects radius 16 or 64.
    benchmark::DoNotOptimize(segment(kSide, kSide, b.rows.data(), u.rows.data(), *f, static_cast<int>(state.range(0)), 196));
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Segment)->Arg(16)->Arg(64);

}  // namespace

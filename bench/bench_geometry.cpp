// Table-driven geometry helpers that the matcher calls in its inner loops.
#include <benchmark/benchmark.h>

#include "core/geometry.h"

static void BM_ApproxHypot(benchmark::State& state) {
  int p = 0;
  for (auto _ : state) {
    p = (p + 37) & 1023;
    benchmark::DoNotOptimize(tamsek::approxHypot(p, 1023 - p));
  }
}
BENCHMARK(BM_ApproxHypot);

static void BM_PointDirection(benchmark::State& state) {
  int p = 0;
  for (auto _ : state) {
    p = (p + 41) & 511;
    benchmark::DoNotOptimize(tamsek::pointDirection(0, 0, p - 256, 300 - p));
  }
}
BENCHMARK(BM_PointDirection);

// Running window sums over a (2r + 1) x (2r + 1) square, clipped to the image.
//
// Every stage that needs a per-pixel window sum goes through windowSums(): it
// keeps one accumulator per column and channel (the sum of that column over the
// rows of the window), updated by one row entering and one leaving, and a
// running sum along the row, so the cost per pixel does not depend on r. The
// per-pixel values of the rows still inside the window live in a ring of
// min(2r + 1, h) rows, so the caller's producer runs exactly once per row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tamsek {

// Number of positions of the window [i - r, i + r] that lie inside 0..n-1.
inline int clippedSpan(int i, int r, int n) {
  const int lo = i - r < 0 ? 0 : i - r;
  const int hi = i + r > n - 1 ? n - 1 : i + r;
  return hi - lo + 1;
}

// Calls produce(y, int32_t* values) once per row y = 0..h-1, in increasing
// order, to fill the N channel values of every pixel of row y (interleaved:
// values[x * N + c]). Calls consume(y, const Acc* sums) once per row, in
// increasing order, with the window sums of every pixel of row y (same
// layout). produce(y + r) runs before consume(y), and consume(y) runs before
// produce(y + r + 1): a consumer may therefore overwrite row y of the image
// the producer reads from, as long as the producer reads no row above the one
// it produces (or keeps its own copies of such rows).
template <int N, typename Acc, typename Produce, typename Consume>
void windowSums(int w, int h, int r, Produce&& produce, Consume&& consume) {
  if (w <= 0 || h <= 0) return;
  // A window wider than the image sees nothing more; the limit keeps the
  // index arithmetic below far from overflow.
  r = std::clamp(r, 0, std::max(w, h));
  const size_t rowLen = static_cast<size_t>(w) * N;
  const int ringRows = static_cast<int>(std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, h));
  std::vector<int32_t> ring(rowLen * ringRows);
  std::vector<Acc> columns(rowLen, Acc{0});
  std::vector<Acc> sums(rowLen);
  auto slot = [&](int row) { return ring.data() + rowLen * static_cast<size_t>(row % ringRows); };

  int next = 0;  // next row to produce
  for (int y = 0; y < h; ++y) {
    // The row leaving the window first: the entering row may reuse its slot.
    const int leave = y - r - 1;
    if (leave >= 0) {
      const int32_t* v = slot(leave);
      for (size_t k = 0; k < rowLen; ++k) columns[k] -= v[k];
    }
    const int last = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(y) + r, h - 1));
    for (; next <= last; ++next) {
      int32_t* v = slot(next);
      produce(next, v);
      for (size_t k = 0; k < rowLen; ++k) columns[k] += v[k];
    }
    // Running sum along the row over columns [x - r, x + r], clipped.
    Acc run[N];
    for (int c = 0; c < N; ++c) run[c] = 0;
    const int first = std::min(r, w - 1);
    for (int x = 0; x <= first; ++x)
      for (int c = 0; c < N; ++c) run[c] += columns[static_cast<size_t>(x) * N + c];
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < N; ++c) sums[static_cast<size_t>(x) * N + c] = run[c];
      const int in = x + r + 1;
      const int out = x - r;
      if (in < w)
        for (int c = 0; c < N; ++c) run[c] += columns[static_cast<size_t>(in) * N + c];
      if (out >= 0)
        for (int c = 0; c < N; ++c) run[c] -= columns[static_cast<size_t>(out) * N + c];
    }
    consume(y, static_cast<const Acc*>(sums.data()));
  }
}

}  // namespace tamsek

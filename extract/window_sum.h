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
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamsek {

// Number of positions of the window [i - r, i + r] that lie inside 0..n-1.
inline int clippedSpan(int i, int r, int n) {
  const int lo = i - r < 0 ? 0 : i - r;
  const int hi = i + r > n - 1 ? n - 1 : i + r;
  return hi - lo + 1;
}

// floor(s / c) = (s * windowReciprocal(c)) >> kReciprocalShift exactly for every
// s <= 255 c when c <= kMaxExactWindow (the error s * (c - 1) / 2^40 of the
// rounded-up reciprocal stays below 1 / c).
inline constexpr int kReciprocalShift = 40;
inline constexpr int64_t kMaxExactWindow = 65535;
inline constexpr uint64_t windowReciprocal(uint64_t c) {
  return ((uint64_t{1} << kReciprocalShift) + c - 1) / c;
}

// The 3 x 3 windows in 16 bits: floor(s / 9) = (s * kNinth16) >> 16 and
// floor(s / 6) = (s * kSixth16) >> 16, exact because m d = 2^16 + 2 for both
// and every sum of nine bytes has 2 s < 2^16.
inline constexpr uint32_t kNinth16 = 7282, kSixth16 = 10923;

// Pixel counts of the clipped (2r + 1) x (2r + 1) window for every column of one
// row, with reciprocals that make truncated window means exact without a
// division (larger windows divide). The counts change only in the first and
// last r rows, so moving to another row usually costs nothing.
class WindowCounts {
 public:
  WindowCounts(int w, int h, int r)
      : w_(std::max(w, 0)), h_(std::max(h, 0)), r_(std::clamp(r, 0, std::max(w_, h_))),
        counts_(static_cast<size_t>(w_)), reciprocals_(static_cast<size_t>(w_)) {}

  void setRow(int y) {
    const int rows = clippedSpan(y, r_, h_);
    if (rows == rows_) return;
    rows_ = rows;
    for (int x = 0; x < w_; ++x) {
      const uint32_t c = static_cast<uint32_t>(rows * clippedSpan(x, r_, w_));
      counts_[x] = c;
      reciprocals_[x] = c <= kMaxExactWindow ? windowReciprocal(c) : 0;
    }
  }
  uint32_t count(int x) const { return counts_[x]; }
  const uint32_t* counts() const { return counts_.data(); }
  // floor(sum / count(x)) for 0 <= sum <= 255 count(x).
  uint32_t mean(int x, uint32_t sum) const {
    const uint64_t m = reciprocals_[x];
    return m ? static_cast<uint32_t>((sum * m) >> kReciprocalShift) : sum / counts_[x];
  }

 private:
  int w_, h_, r_;
  int rows_ = -1;
  std::vector<uint32_t> counts_;
  std::vector<uint64_t> reciprocals_;  // 0: divide
};

// floor(part * 255 / whole) for 0 <= part <= whole, where whole is a pixel
// count of a clipped (2r + 1) x (2r + 1) window: one multiplication by the
// whole's reciprocal where the window is at most kMaxExactWindow pixels, a
// division otherwise.
class WindowFraction {
 public:
  WindowFraction(int w, int h, int r) {
    r = std::clamp(r, 0, std::max(std::max(w, h), 0));
    const int64_t side = 2 * static_cast<int64_t>(r) + 1;
    const int64_t largest =
        std::min<int64_t>(side, std::max(w, 0)) * std::min<int64_t>(side, std::max(h, 0));
    if (largest <= kMaxExactWindow) {
      reciprocals_.resize(static_cast<size_t>(largest) + 1, 0);
      for (uint64_t c = 1; c <= static_cast<uint64_t>(largest); ++c) reciprocals_[c] = windowReciprocal(c);
    }
  }
  uint32_t of255(uint32_t part, uint32_t whole) const {
    const uint32_t scaled = part * 255;
    return whole < reciprocals_.size()
               ? static_cast<uint32_t>((scaled * reciprocals_[whole]) >> kReciprocalShift)
               : scaled / whole;
  }

 private:
  std::vector<uint64_t> reciprocals_;
};

// Radii up to this sum their columns directly along the row (see windowSums).
inline constexpr int kDirectRowRadius = 2;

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
    // Sums along the row over columns [x - r, x + r], clipped.
    const Acc* col = columns.data();
    Acc* out = sums.data();
    if (r <= kDirectRowRadius && w > 2 * r) {
      // Small windows: the inside sums its 2r + 1 columns directly, which has no
      // chain from one pixel to the next; only the r columns at each edge clip.
      for (int x = 0; x < r; ++x) {
        for (int c = 0; c < N; ++c) {
          Acc left = 0, right = 0;
          for (int d = 0; d <= x + r; ++d) left += col[static_cast<size_t>(d) * N + c];
          for (int d = w - 1 - x - r; d < w; ++d) right += col[static_cast<size_t>(d) * N + c];
          out[static_cast<size_t>(x) * N + c] = left;
          out[static_cast<size_t>(w - 1 - x) * N + c] = right;
        }
      }
      for (size_t k = static_cast<size_t>(r) * N; k < static_cast<size_t>(w - r) * N; ++k) {
        Acc sum = 0;
        for (int d = -r; d <= r; ++d) sum += col[k + static_cast<ptrdiff_t>(d) * N];
        out[k] = sum;
      }
      consume(y, static_cast<const Acc*>(sums.data()));
      continue;
    }
    // Larger windows keep a running sum. Column x + r + 1 enters after x while
    // x < enterEnd; column x - r leaves after x from x = leaveStart on. The
    // loops below cover those ranges without a test per pixel.
    Acc run[N];
    for (int c = 0; c < N; ++c) run[c] = 0;
    const int first = std::min(r, w - 1);
    for (int x = 0; x <= first; ++x)
      for (int c = 0; c < N; ++c) run[c] += col[static_cast<size_t>(x) * N + c];
    const int enterEnd = std::max(0, w - r - 1);
    const int leaveStart = std::min(w, r);
    auto store = [&](int x) {
      for (int c = 0; c < N; ++c) out[static_cast<size_t>(x) * N + c] = run[c];
    };
    auto addEntering = [&](int x) {
      for (int c = 0; c < N; ++c) run[c] += col[static_cast<size_t>(x + r + 1) * N + c];
    };
    auto dropLeaving = [&](int x) {
      for (int c = 0; c < N; ++c) run[c] -= col[static_cast<size_t>(x - r) * N + c];
    };
    int x = 0;
    for (const int end = std::min(enterEnd, leaveStart); x < end; ++x) {
      store(x);
      addEntering(x);
    }
    if (leaveStart <= enterEnd) {
      for (; x < enterEnd; ++x) {
        store(x);
        addEntering(x);
        dropLeaving(x);
      }
    } else {
      for (; x < leaveStart; ++x) store(x);
    }
    for (; x < w; ++x) {
      store(x);
      dropLeaving(x);
    }
    consume(y, static_cast<const Acc*>(sums.data()));
  }
}

}  // namespace tamsek

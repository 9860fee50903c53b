#include "extract/binarize.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "extract/enhance.h"
#include "extract/orientation.h"
#include "extract/window_sum.h"

namespace tamsek {

namespace {

// Window sums of the grey image for several radii at once, row by row, so that
// each pixel can be compared with the mean of the window it needs. The rows
// that are still to leave a window are kept as they were, so the caller may
// overwrite row y once advance(y) has run.
class WindowMeans {
 public:
  WindowMeans(int w, int h, const uint8_t* const* image, std::initializer_list<int> radii)
      : w_(w), h_(h), image_(image) {
    int largest = 0;
    for (int r : radii) {
      r = std::clamp(r, 0, std::max(w, h));
      radius_.push_back(r);
      largest = std::max(largest, r);
    }
    depth_ = std::min(largest + 2, h);
    history_.resize(static_cast<size_t>(w) * depth_);
    columns_.assign(radius_.size(), std::vector<int32_t>(static_cast<size_t>(w), 0));
    prefix_.assign(radius_.size(), std::vector<int32_t>(static_cast<size_t>(w) + 1, 0));
    rows_.assign(radius_.size(), 0);
  }

  // Moves the windows to row y; rows must come in order 0..h-1.
  void advance(int y) {
    std::memcpy(historyRow(y), image_[y], static_cast<size_t>(w_));
    for (size_t i = 0; i < radius_.size(); ++i) {
      const int r = radius_[i];
      int32_t* col = columns_[i].data();
      if (y == 0) {
        for (int yy = 0; yy <= std::min(r, h_ - 1); ++yy) add(col, image_[yy], 1);
      } else {
        if (y + r < h_) add(col, image_[y + r], 1);
        if (y - r - 1 >= 0) add(col, historyRow(y - r - 1), -1);
      }
      int32_t* p = prefix_[i].data();
      for (int x = 0; x < w_; ++x) p[x + 1] = p[x] + col[x];
      rows_[i] = clippedSpan(y, r, h_);
    }
  }

  // Sum and pixel count of window i around column x of the current row.
  void window(size_t i, int x, int32_t& sum, int32_t& count) const {
    const int r = radius_[i];
    const int lo = std::max(0, x - r), hi = std::min(w_ - 1, x + r);
    sum = prefix_[i][hi + 1] - prefix_[i][lo];
    count = rows_[i] * (hi - lo + 1);
  }

 private:
  uint8_t* historyRow(int y) { return history_.data() + static_cast<size_t>(y % depth_) * w_; }
  void add(int32_t* col, const uint8_t* row, int sign) {
    for (int x = 0; x < w_; ++x) col[x] += sign * row[x];
  }

  int w_, h_;
  const uint8_t* const* image_;
  std::vector<int> radius_;
  int depth_ = 1;
  std::vector<uint8_t> history_;
  std::vector<std::vector<int32_t>> columns_, prefix_;
  std::vector<int32_t> rows_;
};

// v < floor(sum / count) without a division.
inline bool belowMean(int v, int32_t sum, int32_t count) {
  return static_cast<int64_t>(v + 1) * count <= sum;
}

}  // namespace


void thresholdMean(int w, int h, Image image, int r) {
  WindowMeans means(w, h, image, {r});
  for (int y = 0; y < h; ++y) {
    means.advance(y);
    uint8_t* row = image[y];
    for (int x = 0; x < w; ++x) {
      int32_t sum, count;
      means.window(0, x, sum, count);
      row[x] = belowMean(row[x], sum, count) ? 0 : 255;
    }
  }
}

void thresholdTwoMeans(int w, int h, const uint8_t* const* image, Image A, int r1, int r2) {
  WindowMeans means(w, h, image, {r1, r2});
  for (int y = 0; y < h; ++y) {
    means.advance(y);
    const uint8_t* row = image[y];
    uint8_t* out = A[y];
    for (int x = 0; x < w; ++x) {
      int32_t s1, c1, s2, c2;
      means.window(0, x, s1, c1);
      means.window(1, x, s2, c2);
      out[x] = row[x] < (s1 / c1 + s2 / c2) / 2 ? 0 : 255;
    }
  }
}

void edgeDensity(int w, int h, Image A, const uint8_t* const* B, int r) {
  // A 3 x 3 sum strictly between 8 and 2287 holds both black and white.
  constexpr int kAllBlack = 8, kAllWhite = 2287;
  std::vector<uint8_t> previous(static_cast<size_t>(w));  // row q - 1 of A as it was
  windowSums<2, int32_t>(
      w, h, r,
      [&](int q, int32_t* v) {
        std::fill(v, v + 2 * static_cast<size_t>(w), 0);
        if (q >= 1 && q <= h - 2) {
          const uint8_t* above = previous.data();
          const uint8_t* row = A[q];
          const uint8_t* below = A[q + 1];
          const uint8_t* mask = B[q];
          for (int x = 1; x <= w - 2; ++x) {
            if (mask[x] & kBackgroundBit) continue;
            const int sum = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x] +
                            row[x + 1] + below[x - 1] + below[x] + below[x + 1];
            v[2 * x] = sum > kAllBlack && sum < kAllWhite;
            v[2 * x + 1] = 1;
          }
        }
        std::memcpy(previous.data(), A[q], static_cast<size_t>(w));
      },
      [&](int y, const int32_t* sums) {
        uint8_t* out = A[y];
        const uint8_t* orient = B[y];
        for (int x = 0; x < w; ++x) {
          const int64_t edges = sums[2 * x], all = sums[2 * x + 1];
          if (all == 0) {
            out[x] = 0;
            continue;
          }
          const int o = orient[x] & kOrientationBits;
          const int k = o < 120 ? kEdgeCorrection[o] : 100;
          out[x] = static_cast<uint8_t>((edges * 255 / all) * k / 100);
        }
      });
}

void adaptiveThreshold(int w, int h, Image image, const uint8_t* const* A, int dense, int sparse,
                       int r1, int r2, int r3) {
  WindowMeans means(w, h, image, {r1, r2, r3});
  for (int y = 0; y < h; ++y) {
    means.advance(y);
    uint8_t* row = image[y];
    const uint8_t* density = A[y];
    for (int x = 0; x < w; ++x) {
      const int d = density[x];
      const size_t which = d < sparse ? 2 : d < dense ? 1 : 0;
      int32_t sum, count;
      means.window(which, x, sum, count);
      row[x] = belowMean(row[x], sum, count) ? 0 : 255;
    }
  }
}

void regularize(int w, int h, Image image, int r, int passes) {
  std::vector<uint8_t> orientation(static_cast<size_t>(w));
  for (int pass = 0; pass < passes; ++pass) {
    OrientedSmoother smoother(w, h, image);
    directionalWindowSums(w, h, image, r, false, [&](int y, const int64_t* sums) {
      for (int x = 0; x < w; ++x)
        orientation[x] = static_cast<uint8_t>(
            estimateFromSums(sums + 4 * static_cast<size_t>(x), false, kNoContrastFloor)
                .orientation);
      smoother.smoothRow(y, orientation.data());
    });
  }
}

void planExtraSmoothing(int w, int h, Image image, Image B, Image A, const FeatureSet& featureSet,
                        int r, int high, int low, int base, int scale) {
  constexpr int kMaxCounter = 7;
  const int span = high - low;
  const int singular = std::clamp(featureSet.singularCount, 0, kMaxSingular);
  directionalWindowSums(w, h, image, r, false, [&](int y, const int64_t* sums) {
    uint8_t* orient = B[y];
    uint8_t* counters = A[y];
    for (int x = 0; x < w; ++x) {
      const OrientationEstimate e =
          estimateFromSums(sums + 4 * static_cast<size_t>(x), false, kNoContrastFloor);
      orient[x] = static_cast<uint8_t>((orient[x] & kBackgroundBit) | e.orientation);
      counters[x] &= static_cast<uint8_t>(~kMaxCounter);
      if (orient[x] & kBackgroundBit) continue;
      bool nearSingular = false;
      for (int s = 0; s < singular && !nearSingular; ++s) {
        const int dx = x - featureSet.singularX[s], dy = y - featureSet.singularY[s];
        nearSingular = dx * dx + dy * dy < 256;
      }
      if (nearSingular) continue;
      int n = base;
      if (span > 0) {
        int u = std::min(e.unreliability, high);
        u = u < low ? 0 : u - low;
        for (int t = scale * u; t >= span / 2; t -= span) ++n;
      }
      counters[x] |= static_cast<uint8_t>(std::clamp(n, 0, kMaxCounter));
    }
  });
}

void runExtraSmoothing(int w, int h, Image image, const uint8_t* const* B, Image A) {
  for (;;) {
    bool any = false;
    OrientedSmoother smoother(w, h, image);
    for (int y = 0; y < h; ++y) {
      uint8_t* counters = A[y];
      smoother.smoothRow(y, B[y], counters);
      for (int x = 0; x < w; ++x) {
        if (counters[x] & 7) {
          any = true;
          --counters[x];
        }
      }
    }
    if (!any) break;
  }
}

void majorityFilter(int w, int h, Image image) {
  constexpr int kWhiteMajority = 1152;  // 5 of 9 white: 4.5 * 256
  std::vector<uint8_t> above(static_cast<size_t>(w)), current(static_cast<size_t>(w));
  if (h >= 3 && w >= 3) {
    std::memcpy(above.data(), image[0], static_cast<size_t>(w));
    for (int y = 1; y <= h - 2; ++y) {
      std::memcpy(current.data(), image[y], static_cast<size_t>(w));
      const uint8_t* below = image[y + 1];
      uint8_t* out = image[y];
      int left = above[0] + current[0] + below[0];
      int middle = above[1] + current[1] + below[1];
      for (int x = 1; x <= w - 2; ++x) {
        const int right = above[x + 1] + current[x + 1] + below[x + 1];
        out[x] = left + middle + right < kWhiteMajority ? 0 : 255;
        left = middle;
        middle = right;
      }
      above.swap(current);
    }
  }
  for (int y = 0; y < h; ++y) {
    image[y][0] = 255;
    image[y][w - 1] = 255;
  }
  std::memset(image[0], 255, static_cast<size_t>(w));
  std::memset(image[h - 1], 255, static_cast<size_t>(w));
}

}  // namespace tamsek

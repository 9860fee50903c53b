/*
 * Binarises the smoothed grey image against local window means of one to three radii, turns a
 * first binary image into an edge-density map that chooses the radius, re-smooths the image along
 * its measured orientation, and applies a 3 x 3 majority filter. WindowMeans gives each row's
 * clipped window sums for several radii and keeps copies of rows already passed, so a threshold
 * may overwrite the image in place. Its rows must be advanced 0..h-1 in order. Bits 0..2 of A
 * carry pass counters from planExtraSmoothing to runExtraSmoothing.
 */
#include "extract/binarize.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/angles.h"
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
  // Radii are clamped to 0..max(w, h). The ring keeps largest + 2 rows, or h if fewer: row y - r -
  // 1, which advance(y) subtracts, is r + 1 rows behind y, so writing row y's slot never
  // overwrites it.
  WindowMeans(int w, int h, const uint8_t* const* image, std::initializer_list<int> radii)
      : w_(w), h_(h), image_(image) {
    int largest = 0;
    for (int r : radii) {
      r = std::clamp(r, 0, std::max(w, h));
      Radius& k = radius_.emplace_back();
      k.r = r;
      k.columns.assign(static_cast<size_t>(w), 0);
      k.prefix.assign(static_cast<size_t>(w) + 1, 0);
      k.sums.assign(static_cast<size_t>(w), 0);
      k.counts = WindowCounts(w, h, r);
      largest = std::max(largest, r);
    }
    depth_ = std::min(largest + 2, h);
    history_.resize(static_cast<size_t>(w) * depth_);
  }

  // Moves the windows to row y; rows must come in order 0..h-1.
  void advance(int y) {
    // Row y is saved before the caller may overwrite it; rows below y are still read from the
    // image itself.
    std::memcpy(historyRow(y), image_[y], static_cast<size_t>(w_));
    for (Radius& k : radius_) {
      const int r = k.r;
      int32_t* col = k.columns.data();
      // Column sums start as rows 0..r; each later row adds row y + r and drops row y - r - 1,
      // each only when it lies inside the image.
      if (y == 0) {
        for (int yy = 0; yy <= std::min(r, h_ - 1); ++yy) add(col, image_[yy]);
      } else {
        if (y + r < h_) add(col, image_[y + r]);
        if (y - r - 1 >= 0) subtract(col, historyRow(y - r - 1));
      }
      int32_t* p = k.prefix.data();
      for (int x = 0; x < w_; ++x) p[x + 1] = p[x] + col[x];
      int32_t* sum = k.sums.data();
      // With w = 10 and r = 3, column 0 sums columns 0..3 (p[4]), column 5 sums 2..8 (p[9] - p[2])
      // and column 8 sums 5..9 (p[10] - p[5]). When 2r >= w, right equals left and the middle loop
      // is empty.
      const int left = std::min(r, w_), right = std::max(left, w_ - r);
      for (int x = 0; x < left; ++x) sum[x] = p[std::min(x + r, w_ - 1) + 1];
      for (int x = left; x < right; ++x) sum[x] = p[x + r + 1] - p[x - r];
      for (int x = right; x < w_; ++x) sum[x] = p[w_] - p[std::max(x - r, 0)];
      k.counts.setRow(y);
    }
  }

  // Window sum and pixel count of radius i for every column of the current row.
  const int32_t* sums(size_t i) const { return radius_[i].sums.data(); }
  const uint32_t* counts(size_t i) const { return radius_[i].counts.counts(); }

  // The truncated window mean of radius i at column x.
  int mean(size_t i, int x) const {
    const Radius& k = radius_[i];
    return static_cast<int>(k.counts.mean(x, static_cast<uint32_t>(k.sums[x])));
  }

 private:
  struct Radius {
    int r = 0;
    std::vector<int32_t> columns, prefix, sums;
    WindowCounts counts{0, 0, 0};
  };

  uint8_t* historyRow(int y) { return history_.data() + static_cast<size_t>(y % depth_) * w_; }
  void add(int32_t* col, const uint8_t* row) {
    for (int x = 0; x < w_; ++x) col[x] += row[x];
  }
  void subtract(int32_t* col, const uint8_t* row) {
    for (int x = 0; x < w_; ++x) col[x] -= row[x];
  }

  int w_, h_;
  const uint8_t* const* image_;
  std::vector<Radius> radius_;
  int depth_ = 1;
  std::vector<uint8_t> history_;
};

// v < floor(sum / count) without a division.
inline bool belowMean(int v, int32_t sum, uint32_t count) {
  // For integers, v < floor(sum / count) means (v + 1) * count <= sum: with sum 1000 and count 9
  // (mean 111), v = 110 gives 999 and is black, v = 111 gives 1008 and is white.
  return static_cast<int64_t>(v + 1) * count <= sum;
}

}  // namespace


void thresholdMean(int w, int h, Image image, int r) {
  WindowMeans means(w, h, image, {r});
  for (int y = 0; y < h; ++y) {
    means.advance(y);
    uint8_t* row = image[y];
    const int32_t* sum = means.sums(0);
    const uint32_t* count = means.counts(0);
    for (int x = 0; x < w; ++x) row[x] = belowMean(row[x], sum[x], count[x]) ? 0 : 255;
  }
}

void thresholdTwoMeans(int w, int h, const uint8_t* const* image, Image A, int r1, int r2) {
  WindowMeans means(w, h, image, {r1, r2});
  for (int y = 0; y < h; ++y) {
    means.advance(y);
    const uint8_t* row = image[y];
    uint8_t* out = A[y];
    // The two truncated means are averaged with integer division: 100 and 103 give 101.
    for (int x = 0; x < w; ++x)
      out[x] = row[x] < (means.mean(0, x) + means.mean(1, x)) / 2 ? 0 : 255;
  }
}

// The first callback supplies, per column of row q, an edge flag and a 1 for each counted pixel.
// The second gets their window sums for row y and overwrites A[y], which is why row q is copied
// into previous at the end.
void edgeDensity(int w, int h, Image A, const uint8_t* const* B, int r) {
  // A 3 x 3 sum strictly between 8 and 2287 holds both black and white.
  constexpr int kAllBlack = 8, kAllWhite = 2287;
  std::vector<uint8_t> previous(static_cast<size_t>(w));  // row q - 1 of A as it was
  const WindowFraction fraction(w, h, r);
  windowSums<2, int32_t>(
      w, h, r,
      [&](int q, int32_t* v) {
        std::fill(v, v + 2 * static_cast<size_t>(w), 0);
        // Border pixels and background pixels (bit 7 of B) keep both values 0, counting neither as
        // edge nor in the total.
        if (q >= 1 && q <= h - 2) {
          const uint8_t* above = previous.data();
          const uint8_t* row = A[q];
          const uint8_t* below = A[q + 1];
          const uint8_t* mask = B[q];
          for (int x = 1; x <= w - 2; ++x) {
            if (mask[x] & kBackgroundBit) continue;
            const int sum = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x] +
                            row[x + 1] + below[x - 1] + below[x] + below[x + 1];
            // Binary sums are multiples of 255: 0 is all black, 2295 all white, and one white
            // among eight black gives 255, an edge.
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
          // At most 255 times a window of 4097 x 4097 pixels: within 32 bits unsigned.
          const uint32_t edges = static_cast<uint32_t>(sums[2 * x]);
          const uint32_t all = static_cast<uint32_t>(sums[2 * x + 1]);
          if (edges == 0) {
            out[x] = 0;
            continue;
          }
          const int o = orient[x] & kOrientationBits;
          // Values from kHalfTurn up, such as no measured orientation, keep 100; a fraction of 200
          // with a correction of 80 becomes 160.
          const uint32_t k = o < kHalfTurn ? kEdgeCorrection[o] : 100;
          out[x] = static_cast<uint8_t>(fraction.of255(edges, all) * k / 100);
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
    const int32_t* sum[3] = {means.sums(0), means.sums(1), means.sums(2)};
    const uint32_t* count[3] = {means.counts(0), means.counts(1), means.counts(2)};
    for (int x = 0; x < w; ++x) {
      const int d = density[x];
      // With dense 100 and sparse 40, density 30 uses r3, 70 uses r2 and 150 uses r1. When sparse
      // exceeds dense the first test wins.
      const int which = d < sparse ? 2 : d < dense ? 1 : 0;
      row[x] = belowMean(row[x], sum[which][x], count[which][x]) ? 0 : 255;
    }
  }
}

void regularize(int w, int h, Image image, int r, int passes) {
  std::vector<uint8_t> orientation(static_cast<size_t>(w));
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass builds a new smoother on the image as the previous pass left it.
    OrientedSmoother smoother(w, h, image);
    directionalWindowSums(w, h, image, r, false, [&](int y, const auto* sums) {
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
  directionalWindowSums(w, h, image, r, false, [&](int y, const auto* sums) {
    uint8_t* orient = B[y];
    uint8_t* counters = A[y];
    for (int x = 0; x < w; ++x) {
      const OrientationEstimate e =
          estimateFromSums(sums + 4 * static_cast<size_t>(x), false, kNoContrastFloor);
      // The background bit is kept and the new orientation fills the rest. The counters are
      // cleared first, so background and near-singular pixels get no passes.
      orient[x] = static_cast<uint8_t>((orient[x] & kBackgroundBit) | e.orientation);
      counters[x] &= static_cast<uint8_t>(~kMaxCounter);
      if (orient[x] & kBackgroundBit) continue;
      bool nearSingular = false;
      for (int s = 0; s < singular && !nearSingular; ++s) {
        const int dx = x - featureSet.singularX[s], dy = y - featureSet.singularY[s];
        // Within 16 pixels of a singular point: no extra passes.
        nearSingular = dx * dx + dy * dy < 256;
      }
      if (nearSingular) continue;
      int n = base;
      // Without this test, a span of 0 or less would never lower t.
      if (span > 0) {
        int u = std::min(e.unreliability, high);
        u = u < low ? 0 : u - low;
        // Adds scale * u / span rounded half up: low 20, high 100, scale 3 and unreliability 60
        // give u = 40 and t = 120, counted at 120 and 40, so two passes.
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
      // Pixels whose counter is 0 are skipped, so counter c means c smoothings. The pass after
      // every counter reaches 0 smooths nothing and ends the loop.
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
  // above and current keep the original rows y - 1 and y, since row y is overwritten while it is
  // filtered; row y + 1 is still unfiltered.
  std::vector<uint8_t> above(static_cast<size_t>(w)), current(static_cast<size_t>(w));
  if (h >= 3 && w >= 3) {
    std::memcpy(above.data(), image[0], static_cast<size_t>(w));
    for (int y = 1; y <= h - 2; ++y) {
      std::memcpy(current.data(), image[y], static_cast<size_t>(w));
      const uint8_t* below = image[y + 1];
      uint8_t* out = image[y];
      // The column sums slide right: five white pixels sum to 1275 and give 255, while four sum to
      // 1020 and give 0.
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
  // With fewer than 3 rows or columns the filter is skipped and the whole image ends white.
  for (int y = 0; y < h; ++y) {
    image[y][0] = 255;
    image[y][w - 1] = 255;
  }
  std::memset(image[0], 255, static_cast<size_t>(w));
  std::memset(image[h - 1], 255, static_cast<size_t>(w));
}

}  // namespace tamsek

// Orientation fields: the four-direction estimator, the block orientation map
// with its validation, and the pixel orientation and unreliability images.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/angles.h"
#include "core/image.h"
#include "extract/window_sum.h"

namespace tamsek {

inline constexpr int kBlockSide = 16;
inline constexpr uint8_t kUnmeasured = 127;     // orientation that could not be measured
inline constexpr uint8_t kInvalidBlock = 255;   // block that failed validation
inline constexpr uint8_t kBackgroundBit = 0x80; // bit 7 of the pixel orientation image
inline constexpr uint8_t kOrientationBits = 0x7f;
// Contrast floor that never applies (the estimator's unreliability is kept as is).
inline constexpr int64_t kNoContrastFloor = -1;

struct OrientationEstimate {
  int orientation;    // 0..119, or 127 when not measurable
  int unreliability;  // 0 (clear flow) .. 255 (no usable flow)
};

// The four-direction estimator: D0..D3 are non-negative difference sums along
// 0, 45, 90 and 135 degrees; the orientation is the direction of least change,
// interpolated between the two adjacent directions with the smallest sum. The
// unreliability becomes 255 when the largest sum is at most `contrastFloor`.
inline OrientationEstimate estimateOrientation(int64_t d0, int64_t d1, int64_t d2, int64_t d3,
                                               int64_t contrastFloor) {
  const int64_t d[4] = {d0, d1, d2, d3};
  const int64_t mx = std::max(std::max(d0, d1), std::max(d2, d3));
  // Adjacent pair with the smallest sum; strict comparisons keep the first.
  int k = 1;
  int64_t s = d1 + d2;
  if (d2 + d3 < s) {
    k = 2;
    s = d2 + d3;
  }
  if (d3 + d0 < s) {
    k = 3;
    s = d3 + d0;
  }
  if (d0 + d1 < s) k = 0;
  const int base = 15 + 30 * k;
  const int64_t e0 = d[(k + 3) & 3], e1 = d[k], e2 = d[(k + 1) & 3], e3 = d[(k + 2) & 3];

  OrientationEstimate r{kUnmeasured, 255};
  const int64_t q = e0 + e1 + e2 + e3 - 4 * mx;
  if (q != 0) {
    // e1 + e2 is the smallest adjacent sum, so t lies in -15..15.
    const int t = static_cast<int>(((e2 - e1) + 3 * (e3 - e0)) * 15 / q);
    r.orientation = base + t == kHalfTurn ? 0 : base + t;
    int64_t lo, hi;
    if (e2 < e1) {
      lo = e2;
      hi = e0;
    } else {
      lo = e1;
      hi = e3;
    }
    const int64_t u = ((15 - (t < 0 ? -t : t)) * (hi - lo)) / 30;
    lo = lo < u ? 0 : lo - u;
    r.unreliability = hi + u == 0 ? 255 : static_cast<int>(lo * 255 / (hi + u));
  }
  if (mx <= contrastFloor) r.unreliability = 255;
  return r;
}

// The estimator on window sums W0..W3 of directional differences: D1 and D3
// are scaled by 71/100 for absolute differences, by 1/2 for squared ones.
// The sums may be held in 32 or 64 bits.
template <typename Sum>
inline OrientationEstimate estimateFromSums(const Sum* sums, bool squared, int64_t contrastFloor) {
  const int64_t w1 = sums[1], w3 = sums[3];
  const int64_t d1 = squared ? w1 / 2 : w1 * 71 / 100;
  const int64_t d3 = squared ? w3 / 2 : w3 * 71 / 100;
  return estimateOrientation(sums[0], d1, sums[2], d3, contrastFloor);
}

// Directional differences S0..S3 of every pixel of row y (out[4x + k]), from
// the rows above, at and below y; pixels on the image border get 0. `above`
// and `below` are ignored (and may be none) for the first and last rows.
void directionalDifferences(int w, int h, int y, const uint8_t* above, const uint8_t* row,
                            const uint8_t* below, bool squared, int32_t* out);

// Window sums W0..W3 of the directional differences of `image` over the
// clipped (2r + 1)^2 window, handed row by row, in order, to
// consume(y, const Sum* sums) with sums[4x + k]; Sum is int32_t where every
// sum fits in 32 bits (half the memory traffic of 64-bit sums), otherwise
// int64_t, so the consumer takes either (`const auto*`). The sums of row y
// come from the image's values before consume(y) runs, and consume(y) may
// overwrite row y of `image`.
template <typename Consume>
void directionalWindowSums(int w, int h, Image image, int r, bool squared, Consume&& consume) {
  std::vector<uint8_t> previous(static_cast<size_t>(w));  // row y - 1 as it was
  auto produce = [&](int y, int32_t* v) {
    directionalDifferences(w, h, y, previous.data(), image[y], y + 1 < h ? image[y + 1] : nullptr, squared, v);
    std::memcpy(previous.data(), image[y], static_cast<size_t>(w));
  };
  // A pixel's difference is at most 2 * 255 (2 * 255^2 squared); a column or
  // window sum covers at most min(2r + 1, w) * min(2r + 1, h) pixels.
  const int64_t side = 2 * static_cast<int64_t>(std::clamp(r, 0, std::max(w, h))) + 1;
  const int64_t pixels = std::min<int64_t>(side, w) * std::min<int64_t>(side, h);
  const int64_t largest = pixels * (squared ? 2 * 255 * 255 : 2 * 255);
  if (largest <= INT32_MAX)
    windowSums<4, int32_t>(w, h, r, produce, consume);
  else
    windowSums<4, int64_t>(w, h, r, produce, consume);
}

// Block orientation (bw x bh blocks of 16 x 16 pixels, maps row-major with
// bw bytes per row): sums of S0..S3 over each block, added over its clipped
// 3 x 3 block neighbourhood, averaged, and given to the estimator with the
// floor contrastFloor * 512.
void blockOrientation(int w, int h, const uint8_t* const* image, int bw, int bh,
                      uint8_t* orientationMap, uint8_t* unreliabilityMap, int contrastFloor);

// A block whose clipped 3 x 3 neighbourhood (itself included) has fewer than
// 5 blocks with unreliability below `level` gets orientation 255.
void validateBlocks(int bw, int bh, uint8_t* orientationMap, const uint8_t* unreliabilityMap,
                    int level);

// Pixel orientation into `b` (radius orientationRadius, absolute or squared
// differences) and pixel unreliability into `a` (radius reliabilityRadius,
// absolute differences, floor contrastFloor * (2r + 1)^2 * 2), both from the
// grey values of `a`, which are consumed.
void pixelOrientation(int w, int h, Image a, Image b, int orientationRadius, int reliabilityRadius,
                      int contrastFloor, bool squared);

}  // namespace tamsek

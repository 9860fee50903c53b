/*
 * Builds orientation fields from four directional grey-level difference sums per pixel, fed to
 * estimateOrientation. directionalDifferences yields the sums for one row. blockOrientation adds
 * them over 16 x 16 blocks and pools each block with its neighbours. validateBlocks then marks
 * blocks without enough reliable neighbours as invalid, so it needs the filled unreliability map.
 * pixelOrientation turns sliding window sums into per-pixel orientation in b and unreliability in
 * a, overwriting the grey image held in a.
 */
#include "extract/orientation.h"

#include <algorithm>

namespace tamsek {


void directionalDifferences(int w, int h, int y, const uint8_t* above, const uint8_t* row,
                            const uint8_t* below, bool squared, int32_t* out) {
  // The whole row is zeroed first, so the border columns and every pixel of rows 0 and h-1 read as
  // 0.
  std::fill(out, out + 4 * static_cast<size_t>(w), 0);
  if (y < 1 || y > h - 2) return;
  if (squared) {
    for (int x = 1; x <= w - 2; ++x) {
      const int v = row[x];
      const int a0 = v - row[x - 1], b0 = v - row[x + 1];
      // Direction 1 pairs above-left with below-right, and direction 3 pairs above-right with
      // below-left.
      const int a1 = v - above[x - 1], b1 = v - below[x + 1];
      const int a2 = v - above[x], b2 = v - below[x];
      const int a3 = v - above[x + 1], b3 = v - below[x - 1];
      int32_t* o = out + 4 * static_cast<size_t>(x);
      // Squared sums reach 2 x 255 x 255 = 130050, which needs the 32-bit output.
      o[0] = a0 * a0 + b0 * b0;
      o[1] = a1 * a1 + b1 * b1;
      o[2] = a2 * a2 + b2 * b2;
      o[3] = a3 * a3 + b3 * b3;
    }
    return;
  }
  // Absolute differences of bytes, a chunk of pixels at a time into four planes
  // (a form the compiler turns into vector instructions), then interleaved.
  constexpr int kChunk = 64;
  auto absDiff = [](int a, int b) { return static_cast<uint16_t>(a > b ? a - b : b - a); };
  uint16_t plane[4][kChunk];
  for (int x0 = 1; x0 <= w - 2; x0 += kChunk) {
    // Each chunk stops at x = w-2. Example: w = 100 gives chunks 1..64 and 65..98 (n = 34).
    const int n = std::min(kChunk, w - 1 - x0);
    const uint8_t* c = row + x0;
    const uint8_t* up = above + x0;
    const uint8_t* dn = below + x0;
    for (int i = 0; i < n; ++i) {
      // Each sum is at most 510, which fits in 16 bits; c[i - 1] at i = 0 is row[x0 - 1], still
      // inside the row.
      plane[0][i] = static_cast<uint16_t>(absDiff(c[i], c[i - 1]) + absDiff(c[i], c[i + 1]));
      plane[1][i] = static_cast<uint16_t>(absDiff(c[i], up[i - 1]) + absDiff(c[i], dn[i + 1]));
      plane[2][i] = static_cast<uint16_t>(absDiff(c[i], up[i]) + absDiff(c[i], dn[i]));
      plane[3][i] = static_cast<uint16_t>(absDiff(c[i], up[i + 1]) + absDiff(c[i], dn[i - 1]));
    }
    int32_t* o = out + 4 * static_cast<size_t>(x0);
    for (int i = 0; i < n; ++i) {
      o[4 * i] = plane[0][i];
      o[4 * i + 1] = plane[1][i];
      o[4 * i + 2] = plane[2][i];
      o[4 * i + 3] = plane[3][i];
    }
  }
}

void blockOrientation(int w, int h, const uint8_t* const* image, int bw, int bh,
                      uint8_t* orientationMap, uint8_t* unreliabilityMap, int contrastFloor) {
  if (bw <= 0 || bh <= 0) return;
  const size_t cells = static_cast<size_t>(bw) * bh;
  std::vector<int64_t> blockSums(cells * 4, 0);
  std::vector<int32_t> diffs(static_cast<size_t>(w) * 4);
  // Row 0 and any rows below the block grid are skipped, so y / 16 stays below bh.
  const int lastRow = std::min(kBlockSide * bh, h - 1);  // rows 1..h-2 inside blocks
  for (int y = 1; y < lastRow; ++y) {
    directionalDifferences(w, h, y, image[y - 1], image[y], image[y + 1], false, diffs.data());
    int64_t* rowSums = blockSums.data() + static_cast<size_t>(y / kBlockSide) * bw * 4;
    for (int i = 0; i < bw; ++i) {
      int64_t* s = rowSums + 4 * i;
      // Block i reads columns 16i..16i+15, so 16 x bw must not exceed w; columns right of the grid
      // are ignored.
      const int32_t* d = diffs.data() + 4 * static_cast<size_t>(i) * kBlockSide;
      // Border pixels hold 0, so whole blocks can be added.
      for (int k = 0; k < kBlockSide * 4; k += 4) {
        s[0] += d[k];
        s[1] += d[k + 1];
        s[2] += d[k + 2];
        s[3] += d[k + 3];
      }
    }
  }
  // 512 is 16 x 16 x 2, a block's worth of the per-pixel floor, compared with the largest averaged
  // sum.
  const int64_t floor = static_cast<int64_t>(contrastFloor) * 512;
  for (int j = 0; j < bh; ++j) {
    for (int i = 0; i < bw; ++i) {
      int64_t sum[4] = {0, 0, 0, 0};
      int n = 0;
      // n is 9 inside, 6 on an edge and 4 in a corner, so the average keeps the scale of one
      // block.
      for (int jj = std::max(0, j - 1); jj <= std::min(bh - 1, j + 1); ++jj)
        for (int ii = std::max(0, i - 1); ii <= std::min(bw - 1, i + 1); ++ii) {
          const int64_t* s = blockSums.data() + (static_cast<size_t>(jj) * bw + ii) * 4;
          for (int k = 0; k < 4; ++k) sum[k] += s[k];
          ++n;
        }
      const OrientationEstimate e = estimateOrientation(
          sum[0] / n, sum[1] * 71 / (n * 100), sum[2] / n, sum[3] * 71 / (n * 100), floor);
      orientationMap[static_cast<size_t>(j) * bw + i] = static_cast<uint8_t>(e.orientation);
      unreliabilityMap[static_cast<size_t>(j) * bw + i] = static_cast<uint8_t>(e.unreliability);
    }
  }
}

void validateBlocks(int bw, int bh, uint8_t* orientationMap, const uint8_t* unreliabilityMap,
                    int level) {
  for (int j = 0; j < bh; ++j)
    for (int i = 0; i < bw; ++i) {
      int reliable = 0;
      for (int jj = std::max(0, j - 1); jj <= std::min(bh - 1, j + 1); ++jj)
        for (int ii = std::max(0, i - 1); ii <= std::min(bw - 1, i + 1); ++ii)
          if (unreliabilityMap[static_cast<size_t>(jj) * bw + ii] < level) ++reliable;
      // A corner block sees at most 4 blocks and always fails, as does every block when bw or bh
      // is 1. Only unreliabilityMap is read, so the order of visits does not matter.
      if (reliable < 5) orientationMap[static_cast<size_t>(j) * bw + i] = kInvalidBlock;
    }
}

void pixelOrientation(int w, int h, Image a, Image b, int orientationRadius, int reliabilityRadius,
                      int contrastFloor, bool squared) {
  // The floor grows with the full window, clipped or not. Beyond 2^20 it
  // exceeds any possible window sum anyway; the limit keeps it within 64 bits.
  const int64_t side = 2 * static_cast<int64_t>(std::clamp(reliabilityRadius, 0, 1 << 20)) + 1;
  const int64_t floor = static_cast<int64_t>(contrastFloor) * side * side * 2;
  // The squared case needs a second pass, since unreliability always uses absolute differences.
  if (!squared && orientationRadius == reliabilityRadius) {
    // One pass gives both: the floor affects the unreliability only.
    directionalWindowSums(w, h, a, orientationRadius, false, [&](int y, const auto* sums) {
      uint8_t* ob = b[y];
      uint8_t* oa = a[y];
      for (int x = 0; x < w; ++x) {
        const OrientationEstimate e = estimateFromSums(sums + 4 * static_cast<size_t>(x), false, floor);
        ob[x] = static_cast<uint8_t>(e.orientation);
        // Overwriting row y of a here is allowed, because its sums already came from the grey
        // values.
        oa[x] = static_cast<uint8_t>(e.unreliability);
      }
    });
    return;
  }
  // This pass only reads a; it must run before the next one overwrites a with unreliability.
  directionalWindowSums(w, h, a, orientationRadius, squared, [&](int y, const auto* sums) {
    uint8_t* ob = b[y];
    for (int x = 0; x < w; ++x)
      ob[x] = static_cast<uint8_t>(
          estimateFromSums(sums + 4 * static_cast<size_t>(x), squared, kNoContrastFloor).orientation);
  });
  // Reads the grey values still in a and replaces them row by row.
  directionalWindowSums(w, h, a, reliabilityRadius, false, [&](int y, const auto* sums) {
    uint8_t* oa = a[y];
    for (int x = 0; x < w; ++x)
      oa[x] = static_cast<uint8_t>(
          estimateFromSums(sums + 4 * static_cast<size_t>(x), false, floor).unreliability);
  });
}

}  // namespace tamsek

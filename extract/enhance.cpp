#include "extract/enhance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/angles.h"
#include "extract/window_sum.h"

namespace tamsek {

#include "extract/kernels_data.inc"

OrientedSmoother::OrientedSmoother(int w, int h, Image image)
    : w_(w), h_(h), image_(image), ring_(static_cast<size_t>(w) * 2 * kWindowRows),
      packed_(kHalfTurn) {
  for (int o = 0; o < kHalfTurn; ++o) {
    const SmoothingKernel& k = kSmoothingKernels[o];
    Packed& p = packed_[o];
    p.centre = k.centre;
    p.reachY = p.reachX = 0;
    for (int t = 0; t < k.count; ++t) {
      p.reachY = std::max(p.reachY, std::abs(static_cast<int>(k.taps[t].dy)));
      p.reachX = std::max(p.reachX, std::abs(static_cast<int>(k.taps[t].dx)));
    }
    p.count = k.count;
    for (int t = 0; t < kMaxKernelTaps; ++t) {
      p.weight[t] = t < k.count ? k.taps[t].weight : 0;
      p.plus[t] = t < k.count ? static_cast<ptrdiff_t>(k.taps[t].dy) * w + k.taps[t].dx : 0;
      p.minus[t] = -p.plus[t];
    }
  }
}

template <int N>
inline int32_t tapSum(const int32_t* weight, const ptrdiff_t* plus, const ptrdiff_t* minus,
                      const uint8_t* c) {
  int32_t sum = 0;
  for (int t = 0; t < N; ++t) sum += weight[t] * (c[plus[t]] + c[minus[t]]);
  return sum;
}

// The full weighted sum around c; the tap count selects an unrolled loop.
int32_t OrientedSmoother::kernelSum(const Packed& p, const uint8_t* c) {
  const int32_t centre = p.centre * c[0];
  switch (p.count) {
#define TAMSEK_TAPS(n) \
  case n:              \
    return centre + tapSum<n>(p.weight, p.plus, p.minus, c);
    TAMSEK_TAPS(5) TAMSEK_TAPS(6) TAMSEK_TAPS(7) TAMSEK_TAPS(8) TAMSEK_TAPS(9) TAMSEK_TAPS(10)
    TAMSEK_TAPS(11) TAMSEK_TAPS(12) TAMSEK_TAPS(13) TAMSEK_TAPS(14)
#undef TAMSEK_TAPS
    default:
      return centre + tapSum<kMaxKernelTaps>(p.weight, p.plus, p.minus, c);
  }
}

// Eight neighbouring pixels of one orientation with the whole kernel inside
// the image: the same sums, eight at a time.
void OrientedSmoother::smoothBlock(const Packed& p, const uint8_t* c, uint8_t* out) {
  uint32_t acc[kBlock];
  for (int i = 0; i < kBlock; ++i) acc[i] = static_cast<uint32_t>(p.centre) * c[i];
  for (int t = 0; t < p.count; ++t) {
    const uint32_t weight = static_cast<uint32_t>(p.weight[t]);
    const uint8_t* a = c + p.plus[t];
    const uint8_t* b = c + p.minus[t];
    for (int i = 0; i < kBlock; ++i) acc[i] += weight * static_cast<uint32_t>(a[i] + b[i]);
  }
  for (int i = 0; i < kBlock; ++i) out[i] = static_cast<uint8_t>(acc[i] / kSmoothingTotal);
}

void OrientedSmoother::smoothRow(int y, const uint8_t* orientation, const uint8_t* counters) {
  const int w = w_, h = h_;
  for (const int last = std::min(y + kKernelReach, h - 1); loaded_ <= last; ++loaded_) {
    uint8_t* slot = ring_.data() + static_cast<size_t>(loaded_ % kWindowRows) * w;
    std::memcpy(slot, image_[loaded_], static_cast<size_t>(w));
    std::memcpy(slot + static_cast<size_t>(kWindowRows) * w, slot, static_cast<size_t>(w));
  }
  uint8_t* out = image_[y];

  // at[d] = row y + d as it was before the pass, or none outside the image.
  const uint8_t* rows[2 * kKernelReach + 1];
  for (int d = -kKernelReach; d <= kKernelReach; ++d)
    rows[kKernelReach + d] = y + d >= 0 && y + d < h ? ringRow(y + d) : nullptr;
  const uint8_t* const* at = rows + kKernelReach;
  // Rows y - 6 .. y + 6 lie one after another from slot (y - 6) mod 13 on;
  // those outside the image are never read.
  const int first = ((y - kKernelReach) % kWindowRows + kWindowRows) % kWindowRows;
  const uint8_t* centreRow = ring_.data() + static_cast<size_t>(first + kKernelReach) * w;

  for (int x = 0; x < w; ++x) {
    if (counters && (counters[x] & 7) == 0) continue;
    const int o = orientation[x] & 0x7f;
    if (!counters && o < kHalfTurn && x + kBlock <= w) {
      const Packed& p = packed_[o];
      // The block's last pixel first: where the orientation changes within the
      // block, that usually settles it at once.
      bool block = (orientation[x + kBlock - 1] & 0x7f) == o && y >= p.reachY && y < h - p.reachY &&
                   x >= p.reachX && x + kBlock - 1 < w - p.reachX;
      for (int i = 1; i < kBlock - 1 && block; ++i) block = (orientation[x + i] & 0x7f) == o;
      if (block) {
        smoothBlock(p, centreRow + x, out + x);
        x += kBlock - 1;
        continue;
      }
    }
    if (o >= kHalfTurn && y >= 1 && y + 1 < h && x >= 1 && x + 1 < w) {
      // No measurable orientation (127), inside the image: the 3 x 3 mean.
      const uint32_t sum = static_cast<uint32_t>(at[-1][x - 1]) + at[-1][x] + at[-1][x + 1] + at[0][x - 1] +
                           at[0][x] + at[0][x + 1] + at[1][x - 1] + at[1][x] + at[1][x + 1];
      out[x] = static_cast<uint8_t>((sum * kNinth16) >> 16);
      continue;
    }
    if (o >= kHalfTurn) {  // 127 on the image's edge: the clipped 3 x 3 mean
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const uint8_t* r = at[dy];
        if (!r) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx;
          if (xx < 0 || xx >= w) continue;
          sum += r[xx];
          ++n;
        }
      }
      out[x] = static_cast<uint8_t>(sum / n);
      continue;
    }
    const Packed& p = packed_[o];
    if (y >= p.reachY && y < h - p.reachY && x >= p.reachX && x < w - p.reachX) {
      // Every tap inside the image: the whole kernel applies.
      out[x] = static_cast<uint8_t>(kernelSum(p, centreRow + x) / kSmoothingTotal);
      continue;
    }
    const SmoothingKernel& k = kSmoothingKernels[o];
    int32_t sum = k.centre * at[0][x];
    int32_t used = k.centre;
    for (int t = 0; t < k.count; ++t) {
      const KernelTap& tap = k.taps[t];
      for (int side = -1; side <= 1; side += 2) {
        const int dy = side * tap.dy, dx = side * tap.dx;
        const uint8_t* r = at[dy];
        const int xx = x + dx;
        if (!r || xx < 0 || xx >= w) continue;
        sum += tap.weight * r[xx];
        used += tap.weight;
      }
    }
    out[x] = static_cast<uint8_t>(sum / used);
  }
}

void orientedSmooth(int w, int h, Image image, const uint8_t* const* B) {
  OrientedSmoother smoother(w, h, image);
  for (int y = 0; y < h; ++y) smoother.smoothRow(y, B[y]);
}

}  // namespace tamsek

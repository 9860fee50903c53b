#include "extract/enhance.h"

#include <cstring>

namespace tamsek {

#include "extract/kernels_data.inc"

namespace {

constexpr int kHistoryRows = kKernelReach + 1;
constexpr int kUnmeasuredOrientation = 127;

}  // namespace

OrientedSmoother::OrientedSmoother(int w, int h, Image image)
    : w_(w), h_(h), image_(image), history_(static_cast<size_t>(w) * kHistoryRows) {}

void OrientedSmoother::smoothRow(int y, const uint8_t* orientation, const uint8_t* counters) {
  const int w = w_, h = h_;
  uint8_t* out = image_[y];
  uint8_t* saved = history_.data() + static_cast<size_t>(y % kHistoryRows) * w;
  std::memcpy(saved, out, static_cast<size_t>(w));

  // rows[kKernelReach + d] = row y + d as it was before the pass, or none.
  const uint8_t* rows[2 * kKernelReach + 1];
  for (int d = -kKernelReach; d <= kKernelReach; ++d) {
    const int yy = y + d;
    const uint8_t* p = nullptr;
    if (yy >= 0 && yy < h)
      p = d <= 0 ? history_.data() + static_cast<size_t>(yy % kHistoryRows) * w : image_[yy];
    rows[kKernelReach + d] = p;
  }
  const uint8_t* const* at = rows + kKernelReach;  // at[d][x] = v(y + d, x)
  const bool interiorRow = y >= kKernelReach && y <= h - 1 - kKernelReach;

  for (int x = 0; x < w; ++x) {
    if (counters && (counters[x] & 7) == 0) continue;
    const int o = orientation[x] & 0x7f;
    const bool interior = interiorRow && x >= kKernelReach && x <= w - 1 - kKernelReach;
    if (o == kUnmeasuredOrientation || o >= 120) {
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
    const SmoothingKernel& k = kSmoothingKernels[o];
    int32_t sum = k.centre * at[0][x];
    if (interior) {
      for (int t = 0; t < k.count; ++t) {
        const KernelTap& tap = k.taps[t];
        sum += tap.weight * (at[tap.dy][x + tap.dx] + at[-tap.dy][x - tap.dx]);
      }
      out[x] = static_cast<uint8_t>(sum / kSmoothingTotal);
    } else {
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
}

void orientedSmooth(int w, int h, Image image, const uint8_t* const* B) {
  OrientedSmoother smoother(w, h, image);
  for (int y = 0; y < h; ++y) smoother.smoothRow(y, B[y]);
}

}  // namespace tamsek

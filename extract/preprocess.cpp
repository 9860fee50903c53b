#include "extract/preprocess.h"

#include <algorithm>

#include "extract/window_sum.h"

namespace tamsek {

// Window sums stay within 32 bits: at most 255 times the pixel count of the
// clipped window, which is at most 2048 x 2048.

namespace {

// floor(n / d) = (n * ceil(2^32 / d)) >> 32 for 1 <= d <= 255 and n <= 255 * 255
// (the error n * (d - 1) / 2^32 stays below 1 / d).
struct StretchReciprocals {
  uint64_t value[256] = {};
  constexpr StretchReciprocals() {
    for (uint64_t d = 1; d < 256; ++d) value[d] = ((uint64_t{1} << 32) + d - 1) / d;
  }
};
constexpr StretchReciprocals kStretchReciprocals;

}  // namespace

void meanFilter(int w, int h, Image image, int r) {
  WindowCounts counts(w, h, r);
  windowSums<1, int32_t>(
      w, h, r,
      [&](int y, int32_t* v) {
        const uint8_t* row = image[y];
        for (int x = 0; x < w; ++x) v[x] = row[x];
      },
      [&](int y, const int32_t* sums) {
        counts.setRow(y);
        uint8_t* row = image[y];
        for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(counts.mean(x, static_cast<uint32_t>(sums[x])));
      });
}

void stretchContrast(int w, int h, const uint8_t* const* source, Image localMean, int r) {
  WindowCounts counts(w, h, r);
  windowSums<1, int32_t>(
      w, h, r,
      [&](int y, int32_t* v) {
        const uint8_t* g = localMean[y];
        const uint8_t* s = source[y];
        for (int x = 0; x < w; ++x) v[x] = g[x] > s[x] ? g[x] - s[x] : s[x] - g[x];
      },
      [&](int y, const int32_t* sums) {
        counts.setRow(y);
        uint8_t* g = localMean[y];
        const uint8_t* s = source[y];
        for (int x = 0; x < w; ++x) {
          const int dv = static_cast<int>(counts.mean(x, static_cast<uint32_t>(sums[x])));
          const int m = g[x];
          const int v = s[x];
          const int lo = m < dv ? 0 : m - dv;
          const int hi = 255 - dv < m ? 255 : m + dv;
          // [lo, hi] stretched to 0..255: at or below lo 0, at or above hi 255,
          // computed without a branch (an empty range keeps the pixel).
          const int span = hi - lo;
          const int n = std::clamp(v - lo, 0, span);
          const int stretched = static_cast<int>((static_cast<uint64_t>(n * 255) * kStretchReciprocals.value[span]) >> 32);
          const int out = span == 0 ? v : stretched;
          g[x] = static_cast<uint8_t>(out);
        }
      });
}

void preprocessImage(int w, int h, Image image, Image a, int meanRadius, int spreadRadius,
                     bool extraPresmooth) {
  meanFilter3(w, h, image);
  copyImage(w, h, image, a);
  meanFilter(w, h, a, meanRadius);
  stretchContrast(w, h, image, a, spreadRadius);
  meanFilter3(w, h, a);
  meanFilter3(w, h, a);
  if (extraPresmooth) meanFilter3(w, h, a);
}

}  // namespace tamsek

#include "extract/preprocess.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "extract/window_sum.h"

namespace tamsek {

namespace {

// Reciprocals of the stretch's range widths 1..255: (v - lo) * 255 is at most
// 255 times the width, the case windowReciprocal makes exact.
struct StretchReciprocals {
  uint64_t value[256] = {};
  constexpr StretchReciprocals() {
    for (uint64_t d = 1; d < 256; ++d) value[d] = windowReciprocal(d);
  }
};
constexpr StretchReciprocals kStretchReciprocals;

// The 3 x 3 mean, the commonest window: column sums of three rows, then three
// neighbouring columns, in loops without a chain from pixel to pixel.
void meanFilter3x3(int w, int h, Image image) {
  std::vector<uint8_t> above(static_cast<size_t>(w)), current(static_cast<size_t>(w));
  std::vector<uint16_t> column(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image[y];
    std::memcpy(current.data(), row, static_cast<size_t>(w));
    const uint8_t* up = y > 0 ? above.data() : nullptr;
    const uint8_t* down = y + 1 < h ? image[y + 1] : nullptr;  // not yet replaced
    uint16_t* col = column.data();
    const uint8_t* c = current.data();
    if (up && down) {
      for (int x = 0; x < w; ++x) col[x] = static_cast<uint16_t>(up[x] + c[x] + down[x]);
    } else {
      const uint8_t* other = up ? up : down;
      for (int x = 0; x < w; ++x) col[x] = static_cast<uint16_t>(c[x] + (other ? other[x] : 0));
    }
    const int rows = 1 + (up != nullptr) + (down != nullptr);
    // Inside: three columns; 3 rows divide by 9, 2 rows by 6.
    const uint32_t m = rows == 3 ? kNinth16 : kSixth16;
    for (int x = 1; x + 1 < w; ++x) {
      const uint32_t sum = static_cast<uint32_t>(col[x - 1]) + col[x] + col[x + 1];
      row[x] = static_cast<uint8_t>((sum * m) >> 16);
    }
    // The first and last columns: two columns each.
    row[0] = static_cast<uint8_t>((col[0] + col[1]) / (2 * rows));
    row[w - 1] = static_cast<uint8_t>((col[w - 2] + col[w - 1]) / (2 * rows));
    std::swap(above, current);
  }
}

}  // namespace

// Window sums stay within 32 bits: at most 255 times the pixel count of the
// clipped window, which is at most 2048 x 2048.
void meanFilter(int w, int h, Image image, int r) {
  if (r == 1 && w >= 3 && h >= 2) {
    meanFilter3x3(w, h, image);
    return;
  }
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
          const int stretched = static_cast<int>((static_cast<uint64_t>(n * 255) * kStretchReciprocals.value[span]) >> kReciprocalShift);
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

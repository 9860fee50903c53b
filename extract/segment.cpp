#include "extract/segment.h"

#include <algorithm>
#include <vector>

#include "extract/orientation.h"
#include "extract/window_sum.h"

namespace tamsek {

namespace {

// Squared distance (in pixels) below which a singular point keeps its
// surroundings in the foreground: 16 pixels.
constexpr int kSingularReach = 16;

}  // namespace

int segment(int w, int h, Image b, const uint8_t* const* unreliability, const FeatureSet& featureSet,
            int r, int level) {
  r = std::clamp(r, 0, std::max(w, h));
  const int64_t side = 2 * static_cast<int64_t>(r) + 1;
  const int64_t needed = side * side / 2;  // more than this many reliable pixels
  const int singular = std::clamp(featureSet.singularCount, 0, kMaxSingular);
  std::vector<uint8_t> nearSingular(static_cast<size_t>(w));
  int64_t total = 0, count = 0;
  windowSums<1, int32_t>(
      w, h, r,
      [&](int y, int32_t* v) {
        const uint8_t* u = unreliability[y];
        for (int x = 0; x < w; ++x) v[x] = u[x] < level ? 1 : 0;
      },
      [&](int y, const int32_t* sums) {
        // Columns of this row within reach of a singular point.
        std::fill(nearSingular.begin(), nearSingular.end(), 0);
        for (int k = 0; k < singular; ++k) {
          const int dy = featureSet.singularY[k] - y;
          if (dy <= -kSingularReach || dy >= kSingularReach) continue;
          const int left = kSingularReach * kSingularReach - dy * dy;  // dx^2 must stay below
          int dx = 0;
          while ((dx + 1) * (dx + 1) < left) ++dx;
          const int cx = featureSet.singularX[k];
          if (cx <= -kSingularReach || cx >= w + kSingularReach) continue;
          for (int x = std::max(0, cx - dx); x <= std::min(w - 1, cx + dx); ++x) nearSingular[x] = 1;
        }
        uint8_t* o = b[y];
        const uint8_t* u = unreliability[y];
        for (int x = 0; x < w; ++x) {
          if (sums[x] > needed || nearSingular[x]) {
            o[x] &= kOrientationBits;
            total += u[x];
            ++count;
          } else {
            o[x] |= kBackgroundBit;
          }
        }
      });
  return count == 0 ? 255 : static_cast<int>(total / count);
}

void dilateForeground(int w, int h, Image b, int r) {
  windowSums<1, int32_t>(
      w, h, r,
      [&](int y, int32_t* v) {
        const uint8_t* row = b[y];
        for (int x = 0; x < w; ++x) v[x] = (row[x] & kBackgroundBit) ? 0 : 1;
      },
      [&](int y, const int32_t* sums) {
        uint8_t* row = b[y];
        for (int x = 0; x < w; ++x) row[x] = sums[x] > 0 ? row[x] & kOrientationBits : row[x] | kBackgroundBit;
      });
}

void fillBackgroundHoles(int w, int h, Image b) {
  // Flood the background from every border pixel through 4-neighbours; the
  // background left unreached is enclosed by foreground and is filled. This
  // reaches the same end state as repeated mirrored sweeps with straight runs.
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> reached(n, 0);
  std::vector<int32_t> stack;
  auto background = [&](int x, int y) { return (b[y][x] & kBackgroundBit) != 0; };
  auto seed = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * w + x;
    if (!reached[i] && background(x, y)) {
      reached[i] = 1;
      stack.push_back(static_cast<int32_t>(i));
    }
  };
  for (int x = 0; x < w; ++x) {
    seed(x, 0);
    seed(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    seed(0, y);
    seed(w - 1, y);
  }
  while (!stack.empty()) {
    const int32_t i = stack.back();
    stack.pop_back();
    const int x = i % w, y = i / w;
    if (x > 0) seed(x - 1, y);
    if (x < w - 1) seed(x + 1, y);
    if (y > 0) seed(x, y - 1);
    if (y < h - 1) seed(x, y + 1);
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b[y];
    const uint8_t* r = reached.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x)
      row[x] = r[x] ? row[x] | kBackgroundBit : row[x] & kOrientationBits;
  }
}

}  // namespace tamsek

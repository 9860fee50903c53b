// Every running-sum stage against a direct computation over the clipped
// window, on random images and radii, borders included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "extract/orientation.h"
#include "extract/preprocess.h"
#include "extract/segment.h"
#include "extract/tests/grid.h"

namespace tamsek {
namespace {


// Builds a w x h grid of random bytes. With smooth set, each pixel is 128 + 60 or 128 - 60, chosen
// by a pattern periodic in 7x + 3y, plus noise v / 8 - 16 in -16..15, clamped to 0..255. For
// example, (x, y) = (0, 0) gives 188 plus noise.
Grid randomGrid(std::mt19937& rng, int w, int h, bool smooth) {
  Grid g(w, h);
  std::uniform_int_distribution<int> v(0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      // Smooth images mix a ridge-like wave with noise so orientations vary.
      g.at(y, x) = smooth ? static_cast<uint8_t>(std::clamp(128 + ((x * 7 + y * 3) % 16 < 8 ? 60 : -60) + v(rng) / 8 - 16, 0, 255))
                          : static_cast<uint8_t>(v(rng));
  return g;
}

// Clipped window sum of f(y, x) around (y, x), and its pixel count.
template <typename F>
int64_t directSum(int w, int h, int y, int x, int r, F f, int64_t* count = nullptr) {
  // Only positions inside the image are summed and counted, so a corner pixel with r = 1 has n = 4
  // rather than 9.
  int64_t s = 0, n = 0;
  for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
      s += f(yy, xx);
      ++n;
    }
  if (count) *count = n;
  return s;
}

// S0..S3 of one pixel, straight from the definition.
int64_t directDiff(const Grid& g, int y, int x, int k, bool squared) {
  // Both neighbours along direction k must exist, so pixels on the image border contribute 0.
  if (y < 1 || y > g.h - 2 || x < 1 || x > g.w - 2) return 0;
  static constexpr int kOff[4][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};  // (dy, dx) of one side
  const int v = g.at(y, x);
  // a and b are differences from two opposite neighbours: k = 0 pairs W with E, 1 pairs NW with
  // SE, 2 pairs N with S, and 3 pairs NE with SW.
  const int a = v - g.at(y + kOff[k][0], x + kOff[k][1]);
  const int b = v - g.at(y - kOff[k][0], x - kOff[k][1]);
  return squared ? int64_t{a} * a + int64_t{b} * b : std::abs(a) + std::abs(b);
}

struct Case {
  int w, h, r;
};
// Radii from 0 to larger than the image, sizes down to one pixel.
const Case kCases[] = {{1, 1, 0}, {1, 1, 3}, {5, 3, 1}, {3, 9, 2}, {17, 6, 4},
                       {23, 19, 0}, {40, 33, 5}, {31, 44, 12}, {12, 10, 30}, {64, 20, 7},
                       {3, 2, 1},  {2, 7, 1},  {50, 37, 1}};

TEST(WindowFilters, MeanFilterMatchesDirectMean) {
  std::mt19937 rng(1);
  for (const Case& c : kCases) {
    const Grid in = randomGrid(rng, c.w, c.h, false);
    Grid out = in;
    meanFilter(c.w, c.h, out.rows(), c.r);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int64_t n = 0;
        const int64_t s = directSum(c.w, c.h, y, x, c.r, [&](int yy, int xx) { return in.at(yy, xx); }, &n);
        // The filter must give the truncated mean over the clipped window; at a corner with r = 1
        // that is the sum of 4 pixels divided by 4.
        ASSERT_EQ(out.at(y, x), s / n) << c.w << "x" << c.h << " r" << c.r << " at " << y << "," << x;
      }
  }
}

TEST(WindowFilters, StretchContrastMatchesDirectComputation) {
  std::mt19937 rng(2);
  for (const Case& c : kCases) {
    Grid src = randomGrid(rng, c.w, c.h, false);
    const Grid mean0 = randomGrid(rng, c.w, c.h, false);
    Grid mean = mean0;
    // The result is written into mean, which also supplies the mean image, so the reference reads
    // the untouched mean0.
    stretchContrast(c.w, c.h, src.rows(), mean.rows(), c.r);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int64_t n = 0;
        const int64_t s = directSum(c.w, c.h, y, x, c.r,
                                    [&](int yy, int xx) { return std::abs(mean0.at(yy, xx) - src.at(yy, xx)); }, &n);
        const int dv = static_cast<int>(s / n), m = mean0.at(y, x), v = src.at(y, x);
        // dv is the truncated mean absolute deviation of src from mean0. The range [m - dv, m +
        // dv], clipped to 0..255, is stretched linearly onto 0..255, values outside it saturate,
        // and an empty range keeps v. Example: m = 100, dv = 20, v = 110 gives (110 - 80) * 255 /
        // 40 = 191.
        const int lo = m < dv ? 0 : m - dv, hi = 255 - dv < m ? 255 : m + dv;
        const int want = hi == lo ? v : v <= lo ? 0 : v >= hi ? 255 : (v - lo) * 255 / (hi - lo);
        ASSERT_EQ(mean.at(y, x), want) << c.w << "x" << c.h << " r" << c.r << " at " << y << "," << x;
      }
  }
}

TEST(WindowFilters, StretchContrastWithoutDeviationCopiesInput) {
  std::mt19937 rng(3);
  Grid src = randomGrid(rng, 9, 7, false);
  Grid mean = src;  // G = I everywhere: dv = 0
  stretchContrast(9, 7, src.rows(), mean.rows(), 3);
  // With dv = 0 both lo and hi equal m, and the hi == lo case returns v unchanged.
  EXPECT_EQ(mean.px, src.px);
}

// Pixel orientation and unreliability from direct window sums of S0..S3.
void expectPixelOrientation(const Grid& a0, int ro, int rr, int floor, bool squared) {
  const int w = a0.w, h = a0.h;
  Grid a = a0, b(w, h);
  pixelOrientation(w, h, a.rows(), b.rows(), ro, rr, floor, squared);
  // The unreliability floor passed below is floor * side^2 * 2, built from the unclipped window
  // size even where the window is clipped.
  const int64_t side = 2 * rr + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t wo[4], wr[4];
      for (int k = 0; k < 4; ++k) {
        wo[k] = directSum(w, h, y, x, ro, [&](int yy, int xx) { return directDiff(a0, yy, xx, k, squared); });
        wr[k] = directSum(w, h, y, x, rr, [&](int yy, int xx) { return directDiff(a0, yy, xx, k, false); });
      }
      // The diagonal sums are scaled down because diagonal neighbours are sqrt(2) apart: by 1/2
      // for squared differences and by 71/100 for absolute ones.
      const OrientationEstimate eo = squared ? estimateOrientation(wo[0], wo[1] / 2, wo[2], wo[3] / 2, -1)
                                             : estimateOrientation(wo[0], wo[1] * 71 / 100, wo[2], wo[3] * 71 / 100, -1);
      const OrientationEstimate er =
          estimateOrientation(wr[0], wr[1] * 71 / 100, wr[2], wr[3] * 71 / 100, floor * side * side * 2);
      ASSERT_EQ(b.at(y, x), eo.orientation) << w << "x" << h << " ro" << ro << " at " << y << "," << x;
      ASSERT_EQ(a.at(y, x), er.unreliability) << w << "x" << h << " rr" << rr << " at " << y << "," << x;
    }
}

TEST(WindowFilters, PixelOrientationMatchesDirectWindowSums) {
  std::mt19937 rng(4);
  // The cases cover a single pixel, radius 0, radii larger than the image, a floor of 0, and both
  // difference modes.
  const struct { int w, h, ro, rr, floor; bool squared; } cases[] = {
      {1, 1, 0, 0, 19, false},  {3, 3, 1, 1, 19, false},   {20, 17, 0, 0, 0, false},
      {20, 17, 3, 3, 19, false}, {31, 26, 5, 2, 10, false}, {26, 31, 2, 6, 19, true},
      {30, 25, 24, 20, 19, true}, {18, 40, 12, 12, 19, false}, {12, 9, 40, 40, 1, false},
  };
  for (const auto& c : cases)
    for (bool smooth : {false, true})
      expectPixelOrientation(randomGrid(rng, c.w, c.h, smooth), c.ro, c.rr, c.floor, c.squared);
}

TEST(WindowFilters, SquaredSumsOfHighContrastNeedNoMoreThan64Bits) {
  // Alternating black and white pixels: every squared difference is
  // 2 * 255^2, so the window sums at radius 24 pass 2^31 long before the
  // estimator scales them.
  Grid g(120, 110);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) g.at(y, x) = ((x + y) & 1) ? 255 : 0;
  // Inside the band each row is constant, so horizontal differences are 0 and vertical ones are
  // 255, unlike the checkerboard around it.
  for (int y = 40; y < 70; ++y)
    for (int x = 0; x < g.w; ++x) g.at(y, x) = (y & 1) ? 255 : 0;  // a band of horizontal stripes
  expectPixelOrientation(g, 24, 20, 19, true);
}

TEST(WindowFilters, SegmentationCountsMatchDirectCount) {
  std::mt19937 rng(5);
  for (const Case& c : kCases) {
    const Grid u = randomGrid(rng, c.w, c.h, false);
    Grid b = randomGrid(rng, c.w, c.h, false);
    const Grid b0 = b;
    auto f = std::make_unique<FeatureSet>();
    clearFeatureSet(*f);
    const int level = 150;
    const int m = segment(c.w, c.h, b.rows(), u.rows(), *f, c.r, level);
    const int64_t full = (2 * int64_t{c.r} + 1) * (2 * c.r + 1);
    int64_t total = 0, count = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const int64_t n = directSum(c.w, c.h, y, x, c.r, [&](int yy, int xx) { return u.at(yy, xx) < level ? 1 : 0; });
        // A pixel is foreground when more than half of the full, unclipped window is darker than
        // level. A corner with r = 1 therefore never qualifies, since at most 4 of the 9 needed
        // pixels exist.
        const bool fg = n > full / 2;
        ASSERT_EQ((b.at(y, x) & 0x80) == 0, fg) << c.w << "x" << c.h << " r" << c.r << " at " << y << "," << x;
        ASSERT_EQ(b.at(y, x) & 0x7f, b0.at(y, x) & 0x7f);
        if (fg) {
          total += u.at(y, x);
          ++count;
        }
      }
    // segment returns the truncated mean of u over foreground pixels, or 255 when there are none.
    EXPECT_EQ(m, count ? total / count : 255);
  }
}

TEST(WindowFilters, DilationMatchesDirectSearch) {
  std::mt19937 rng(6);
  std::bernoulli_distribution sparse(0.03);
  for (const Case& c : kCases) {
    Grid b(c.w, c.h);
    // About 3% of pixels start as foreground with bit 7 clear; random low bits below 120 check
    // that only bit 7 changes.
    for (auto& v : b.px) v = static_cast<uint8_t>((sparse(rng) ? 0 : 0x80) | (rng() % 120));
    const Grid b0 = b;
    dilateForeground(c.w, c.h, b.rows(), c.r);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // After dilation a pixel must be foreground exactly when some pixel of its clipped window
        // was foreground before.
        const int64_t n = directSum(c.w, c.h, y, x, c.r, [&](int yy, int xx) { return (b0.at(yy, xx) & 0x80) ? 0 : 1; });
        ASSERT_EQ((b.at(y, x) & 0x80) == 0, n > 0) << c.w << "x" << c.h << " r" << c.r << " at " << y << "," << x;
        ASSERT_EQ(b.at(y, x) & 0x7f, b0.at(y, x) & 0x7f);
      }
  }
}

// Hole filling as documented: mirrored sweeps with straight runs until a
// sweep changes nothing.
std::vector<uint8_t> sweepFill(const Grid& b) {
  const int w = b.w, h = b.h;
  std::vector<uint8_t> t(static_cast<size_t>(w) * h);
  auto T = [&](int y, int x) -> uint8_t& { return t[static_cast<size_t>(y) * w + x]; };
  // Background pixels (bit 7 set) start at 255 and foreground pixels at 0; background pixels on
  // the border then become 127, the state of being reached from outside.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) T(y, x) = (b.at(y, x) & 0x80) ? 255 : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && T(y, x) == 255) T(y, x) = 127;
  // Turns a 255 pixel into 127 when one of its four direct neighbours is 127, then spreads 127
  // along straight runs of 255 upward, downward, left and right; it returns whether the pixel
  // changed.
  auto test = [&](int y, int x) {
    if (T(y, x) != 255) return false;
    const bool touches = (y > 0 && T(y - 1, x) == 127) || (y < h - 1 && T(y + 1, x) == 127) ||
                         (x > 0 && T(y, x - 1) == 127) || (x < w - 1 && T(y, x + 1) == 127);
    if (!touches) return false;
    T(y, x) = 127;
    for (int yy = y - 1; yy >= 0 && T(yy, x) == 255; --yy) T(yy, x) = 127;
    for (int yy = y + 1; yy < h && T(yy, x) == 255; ++yy) T(yy, x) = 127;
    for (int xx = x - 1; xx >= 0 && T(y, xx) == 255; --xx) T(y, xx) = 127;
    for (int xx = x + 1; xx < w && T(y, xx) == 255; ++xx) T(y, xx) = 127;
    return true;
  };
  // Each sweep visits the interior in four mirrored orders so that marks can travel in every
  // direction. Sweeps repeat until one changes nothing, and pixels still at 255 are background cut
  // off from the border.
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = 1; y <= h - 2; ++y)
      for (int x = 1; x <= w - 2; ++x) {
        changed |= test(y, x);
        changed |= test(y, w - 1 - x);
        changed |= test(h - 1 - y, x);
        changed |= test(h - 1 - y, w - 1 - x);
      }
  }
  return t;
}

TEST(WindowFilters, HoleFillingReachesTheSweepsEndState) {
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    for (double p : {0.3, 0.5, 0.7}) {
      std::bernoulli_distribution background(p);
      Grid b(c.w, c.h);
      for (auto& v : b.px) v = static_cast<uint8_t>((background(rng) ? 0x80 : 0) | (rng() % 120));
      const Grid b0 = b;
      const std::vector<uint8_t> t = sweepFill(b);
      fillBackgroundHoles(c.w, c.h, b.rows());
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          // Background must remain exactly where the sweep reached 127, and the low 7 bits must be
          // kept.
          ASSERT_EQ((b.at(y, x) & 0x80) != 0, t[static_cast<size_t>(y) * c.w + x] == 127)
              << c.w << "x" << c.h << " p" << p << " at " << y << "," << x;
          ASSERT_EQ(b.at(y, x) & 0x7f, b0.at(y, x) & 0x7f);
        }
    }
  }
}

TEST(WindowFilters, BlockOrientationMatchesDirectBlockSums) {
  std::mt19937 rng(8);
  for (const auto& [w, h] : {std::pair{16, 16}, {50, 37}, {64, 64}, {33, 70}}) {
    for (bool smooth : {false, true}) {
      Grid g = randomGrid(rng, w, h, smooth);
      // Only whole 16x16 blocks are used, so a 50x37 image gives 3x2 blocks and the leftover edge
      // pixels are ignored.
      const int bw = w / 16, bh = h / 16;
      std::vector<uint8_t> om(static_cast<size_t>(bw) * bh), um(om.size());
      blockOrientation(w, h, g.rows(), bw, bh, om.data(), um.data(), 17);
      for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i) {
          int64_t s[4] = {0, 0, 0, 0};
          int n = 0;
          // Each block sums the four direction differences over itself and up to eight
          // neighbouring blocks, clipped at the edge of the block grid; n counts the blocks used.
          for (int jj = std::max(0, j - 1); jj <= std::min(bh - 1, j + 1); ++jj)
            for (int ii = std::max(0, i - 1); ii <= std::min(bw - 1, i + 1); ++ii) {
              ++n;
              for (int y = 16 * jj; y < 16 * jj + 16; ++y)
                for (int x = 16 * ii; x < 16 * ii + 16; ++x)
                  for (int k = 0; k < 4; ++k) s[k] += directDiff(g, y, x, k, false);
            }
          const OrientationEstimate e =
              estimateOrientation(s[0] / n, s[1] * 71 / (n * 100), s[2] / n, s[3] * 71 / (n * 100), 17 * 512);
          EXPECT_EQ(om[static_cast<size_t>(j) * bw + i], e.orientation);
          EXPECT_EQ(um[static_cast<size_t>(j) * bw + i], e.unreliability);
        }
    }
  }
}

}  // namespace
}  // namespace tamsek

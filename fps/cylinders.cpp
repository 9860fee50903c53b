#include "fps/cylinders.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/tables.h"

namespace tamsek::fps {

namespace {

#include "fps/cylinder_tables.inc"

// Cylinder radius 70 px at 500 dpi: about seven ridge periods, enough
// neighbours to be distinctive, small enough that plastic distortion inside
// it stays within a cell.
constexpr int kRadius = 70;
// Cell side 2R/16 = 8.75 px = 140 sixteenths; half a cell is 70 sixteenths.
constexpr int kHalfCell16 = 70;
// Minutiae farther than R + 3 sigma (sigma = 28/3 px) contribute to no cell.
constexpr int kReach = kRadius + 28;
// A bit is set when the contributions reach 0.01 (the published threshold of
// the binary cylinders), in the 2^32 scale of spatial x directional weights.
constexpr std::int64_t kBitThreshold = 42949673;
// The print area: the minutiae's convex hull widened by 50 px (about five
// ridges, where minutiae could still have been found).
constexpr int kHullMargin = 50;
// A cylinder counts when at least 75 % of its cells lie in the print area and
// at least two other minutiae contribute (published values).
constexpr int kMinValidPercent = 75;
constexpr int kMinNeighbours = 2;
// Two cylinders compare only when at least 60 % of the cells are valid in both.
constexpr int kMinCommonPercent = 60;
// The print-area grid has cells of 8 px (about one cylinder cell).
constexpr int kGridSide = 8;

// Offset of cell coordinate i (0..15) from the centre, in half cells: -15..15, odd.
constexpr int halfCells(int i) { return 2 * i - (kCellsAcross - 1); }
constexpr bool inCircle(int i, int j) {
  // (2R / 16 half-cells)^2: the radius is 16 half cells.
  return halfCells(i) * halfCells(i) + halfCells(j) * halfCells(j) <= 16 * 16;
}

struct CellLayout {
  std::uint64_t circle[kCellWords] = {};
  int count = 0;
  // 64 sampled (layer, cell) positions for the quick stage: cells of the
  // inner part of the cylinder (radius 11 of 16 half cells, valid in almost
  // every cylinder), spread by a fixed pseudo-random walk over all layers.
  int sampleLayer[64] = {};
  int sampleCell[64] = {};
};

constexpr CellLayout makeLayout() {
  CellLayout l;
  int inner[256] = {};
  int innerCount = 0;
  for (int j = 0; j < kCellsAcross; ++j) {
    for (int i = 0; i < kCellsAcross; ++i) {
      if (!inCircle(i, j)) continue;
      const int c = j * kCellsAcross + i;
      l.circle[c / 64] |= std::uint64_t{1} << (c % 64);
      ++l.count;
      if (halfCells(i) * halfCells(i) + halfCells(j) * halfCells(j) <= 11 * 11) inner[innerCount++] = c;
    }
  }
  bool taken[kLayers][256] = {};
  std::uint32_t state = 12345;
  for (int s = 0; s < 64;) {
    state = state * 1103515245u + 12345u;
    const int layer = int((state >> 16) % kLayers);
    state = state * 1103515245u + 12345u;
    const int cell = inner[(state >> 16) % std::uint32_t(innerCount)];
    if (taken[layer][cell]) continue;
    taken[layer][cell] = true;
    l.sampleLayer[s] = layer;
    l.sampleCell[s] = cell;
    ++s;
  }
  return l;
}

constexpr CellLayout kLayout = makeLayout();

// sqrt(n) * 256 for n = 0..1536 (the most set bits of one cylinder).
struct RootTable {
  std::int32_t v[kLayers * 256 + 1] = {};
};
constexpr std::uint32_t constRoot(std::uint32_t v) {
  std::uint32_t r = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}
constexpr RootTable makeRoots() {
  RootTable t;
  for (int n = 0; n <= kLayers * 256; ++n) t.v[n] = std::int32_t(constRoot(std::uint32_t(n) * 65536u));
  return t;
}
constexpr RootTable kRoots = makeRoots();

struct Point {
  std::int64_t x, y;
};

std::int64_t cross(const Point& o, const Point& a, const Point& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Convex hull (Andrew's monotone chain), counter-clockwise in a y-up frame;
// collinear points dropped. One or two points for degenerate sets.
std::vector<Point> convexHull(std::vector<Point> p) {
  std::sort(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  p.erase(std::unique(p.begin(), p.end(), [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
          p.end());
  if (p.size() < 3) return p;
  std::vector<Point> h(2 * p.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  h.resize(k - 1);
  return h;
}

// True when q lies inside the hull or within `margin` of it.
bool nearHull(const std::vector<Point>& hull, const Point& q, std::int64_t margin) {
  const std::int64_t m2 = margin * margin;
  bool inside = hull.size() >= 3;
  for (std::size_t e = 0; e < hull.size(); ++e) {
    const Point& a = hull[e];
    const Point& b = hull[(e + 1) % hull.size()];
    if (hull.size() >= 3 && cross(a, b, q) < 0) inside = false;
    const std::int64_t abx = b.x - a.x, aby = b.y - a.y;
    const std::int64_t aqx = q.x - a.x, aqy = q.y - a.y;
    const std::int64_t len2 = abx * abx + aby * aby;
    const std::int64_t t = aqx * abx + aqy * aby;
    std::int64_t d2;
    if (len2 == 0 || t <= 0) {
      d2 = aqx * aqx + aqy * aqy;
    } else if (t >= len2) {
      const std::int64_t bqx = q.x - b.x, bqy = q.y - b.y;
      d2 = bqx * bqx + bqy * bqy;
    } else {
      const std::int64_t c = abx * aqy - aby * aqx;
      if (c * c <= m2 * len2) return true;
      continue;
    }
    if (d2 <= m2) return true;
  }
  return inside;
}

// The print area on a grid of kGridSide px.
struct AreaGrid {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<std::uint8_t> cells;
  bool at(int px, int py) const {  // px, py in pixels
    const int gx = (px - x0) / kGridSide, gy = (py - y0) / kGridSide;
    if (px < x0 || py < y0 || gx >= w || gy >= h) return false;
    return cells[std::size_t(gy) * w + gx] != 0;
  }
};

AreaGrid printArea(const Print& print) {
  AreaGrid g;
  if (print.count == 0) return g;
  std::vector<Point> pts;
  int minX = print.minutiae[0].x, maxX = minX, minY = print.minutiae[0].y, maxY = minY;
  for (int i = 0; i < print.count; ++i) {
    const Minutia& m = print.minutiae[i];
    pts.push_back({m.x, m.y});
    minX = std::min<int>(minX, m.x);
    maxX = std::max<int>(maxX, m.x);
    minY = std::min<int>(minY, m.y);
    maxY = std::max<int>(maxY, m.y);
  }
  const std::vector<Point> hull = convexHull(pts);
  g.x0 = minX - kHullMargin - kGridSide;
  g.y0 = minY - kHullMargin - kGridSide;
  g.w = (maxX + kHullMargin + kGridSide - g.x0) / kGridSide + 1;
  g.h = (maxY + kHullMargin + kGridSide - g.y0) / kGridSide + 1;
  g.cells.assign(std::size_t(g.w) * g.h, 0);
  // The hull widened by the margin is convex, so the cells of a row that lie
  // in it form one run: only the cells from either end up to the run are
  // tested.
  auto inArea = [&](int gx, int gy) {
    return nearHull(hull, Point{g.x0 + gx * kGridSide + kGridSide / 2, g.y0 + gy * kGridSide + kGridSide / 2},
                    kHullMargin);
  };
  for (int gy = 0; gy < g.h; ++gy) {
    int first = 0;
    while (first < g.w && !inArea(first, gy)) ++first;
    if (first == g.w) continue;
    int last = g.w - 1;
    while (last > first && !inArea(last, gy)) --last;
    std::fill(g.cells.begin() + std::ptrdiff_t(gy) * g.w + first, g.cells.begin() + std::ptrdiff_t(gy) * g.w + last + 1,
              std::uint8_t{1});
  }
  return g;
}

// Set bits of v by parallel sums (no library call, the same on every target).
inline int popcount(std::uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int((v * 0x0101010101010101ull) >> 56);
}

int ratio(int nx, int na, int nb) {
  const int denominator = kRoots.v[na] + kRoots.v[nb];
  if (denominator == 0) return 0;
  return kSimilarityOne - int(std::int64_t{kSimilarityOne} * kRoots.v[nx] / denominator);
}

}  // namespace

std::uint32_t integerRoot(std::uint32_t v) {
  if (v < 2) return v;
  // Newton's iteration from a power of two at or above the root; it falls
  // monotonically to floor(sqrt(v)).
  std::uint32_t x = std::uint32_t{1} << ((std::bit_width(v) + 1) / 2);
  for (;;) {
    const std::uint32_t next = (x + v / x) / 2;
    if (next >= x) return x;
    x = next;
  }
}

void describe(const Print& print, Descriptors& out) {
  out.minutiae = print.count;
  out.cylinders.clear();
  if (print.count < 1 + kMinNeighbours) return;
  const AreaGrid area = printArea(print);
  std::vector<int> neighbours;
  for (int m = 0; m < print.count; ++m) {
    const Minutia& c = print.minutiae[m];
    neighbours.clear();
    for (int t = 0; t < print.count; ++t) {
      if (t == m) continue;
      const std::int64_t dx = print.minutiae[t].x - c.x, dy = print.minutiae[t].y - c.y;
      if (dx * dx + dy * dy <= kReach * kReach) neighbours.push_back(t);
    }
    if (int(neighbours.size()) < kMinNeighbours) continue;
    Cylinder cyl{};
    cyl.x = c.x;
    cyl.y = c.y;
    cyl.direction = c.direction;
    cyl.quality = c.quality;
    const std::int64_t cs = kCosine[c.direction], sn = kSine[c.direction];
    // Cell centres (sixteenths of a pixel: the cell grid turned to the
    // minutia's direction) and which of them lie in the print area.
    std::int64_t cellX[256], cellY[256];
    int validCells = 0;
    for (int j = 0; j < kCellsAcross; ++j) {
      for (int i = 0; i < kCellsAcross; ++i) {
        if (!inCircle(i, j)) continue;
        const int cell = j * kCellsAcross + i;
        const std::int64_t u = std::int64_t{halfCells(i)} * kHalfCell16, v = std::int64_t{halfCells(j)} * kHalfCell16;
        cellX[cell] = 16 * std::int64_t{c.x} + (u * cs - v * sn) / 10000;
        cellY[cell] = 16 * std::int64_t{c.y} + (u * sn + v * cs) / 10000;
        if (!area.at(int(cellX[cell] >> 4), int(cellY[cell] >> 4))) continue;
        cyl.valid[cell / 64] |= std::uint64_t{1} << (cell % 64);
        ++validCells;
      }
    }
    if (validCells * 100 < kMinValidPercent * kLayout.count) continue;
    // Each neighbour adds to the valid cells within 3 sigma (28 px) of it: the
    // cells of a box around its place in the cylinder's frame, widened by one
    // cell for the rounding of the turned grid; the sums are exact integers,
    // so the order of adding does not matter.
    std::int64_t sum[256][kLayers] = {};
    for (int t : neighbours) {
      const Minutia& n = print.minutiae[t];
      const std::int64_t dx16 = 16 * std::int64_t{n.x - c.x}, dy16 = 16 * std::int64_t{n.y - c.y};
      const std::int64_t u = (dx16 * cs + dy16 * sn) / 10000, v = (dy16 * cs - dx16 * sn) / 10000;
      auto range = [](std::int64_t w, int& lo, int& hi) {
        // half-cell offsets (2i - 15) within 28 px + one cell of w
        const std::int64_t reach = 28 * 16 + 2 * kHalfCell16;
        lo = std::clamp(int(((w - reach) / kHalfCell16 + 15) / 2) - 1, 0, kCellsAcross - 1);
        hi = std::clamp(int(((w + reach) / kHalfCell16 + 15) / 2) + 1, 0, kCellsAcross - 1);
      };
      int i0, i1, j0, j1;
      range(u, i0, i1);
      range(v, j0, j1);
      const int relative = (n.direction - c.direction + 240) % 240;
      std::int64_t layerWeight[kLayers];
      for (int k = 0; k < kLayers; ++k) {
        // Layer k covers relative directions around -100 + 40 k units.
        layerWeight[k] = kDirectionWeight[((-100 + 40 * k - relative) % 240 + 480) % 240];
      }
      for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
          const int cell = j * kCellsAcross + i;
          if (!((cyl.valid[cell / 64] >> (cell % 64)) & 1)) continue;
          const std::int64_t ex = 16 * std::int64_t{n.x} - cellX[cell], ey = 16 * std::int64_t{n.y} - cellY[cell];
          const std::int64_t d2 = (ex * ex + ey * ey + 128) >> 8;  // px^2
          if (d2 > 784) continue;
          const std::int64_t ws = kSpatialWeight[d2];
          for (int k = 0; k < kLayers; ++k) sum[cell][k] += ws * layerWeight[k];
        }
      }
    }
    for (int cell = 0; cell < 256; ++cell) {
      for (int k = 0; k < kLayers; ++k) {
        if (sum[cell][k] >= kBitThreshold) cyl.bits[k][cell / 64] |= std::uint64_t{1} << (cell % 64);
      }
    }
    for (int s = 0; s < 64; ++s) {
      const int layer = kLayout.sampleLayer[s], cell = kLayout.sampleCell[s];
      if ((cyl.bits[layer][cell / 64] >> (cell % 64)) & 1) cyl.sample |= std::uint64_t{1} << s;
      if ((cyl.valid[cell / 64] >> (cell % 64)) & 1) cyl.sampleValid |= std::uint64_t{1} << s;
    }
    out.cylinders.push_back(cyl);
  }
}

int similarity(const Cylinder& a, const Cylinder& b, int maxTurn) {
  if (maxTurn < kAnyTurn && directionGap(a.direction, b.direction) > maxTurn) return 0;
  std::uint64_t common[kCellWords];
  int shared = 0;
  for (int w = 0; w < kCellWords; ++w) {
    common[w] = a.valid[w] & b.valid[w];
    shared += popcount(common[w]);
  }
  if (shared * 100 < kMinCommonPercent * kLayout.count) return 0;
  int na = 0, nb = 0, nx = 0;
  for (int k = 0; k < kLayers; ++k) {
    for (int w = 0; w < kCellWords; ++w) {
      const std::uint64_t x = a.bits[k][w] & common[w], y = b.bits[k][w] & common[w];
      na += popcount(x);
      nb += popcount(y);
      nx += popcount(x ^ y);
    }
  }
  return ratio(nx, na, nb);
}

int sampleSimilarity(const Cylinder& a, const Cylinder& b, int maxTurn) {
  if (maxTurn < kAnyTurn && directionGap(a.direction, b.direction) > maxTurn) return 0;
  const std::uint64_t common = a.sampleValid & b.sampleValid;
  const std::uint64_t x = a.sample & common, y = b.sample & common;
  return ratio(popcount(x ^ y), popcount(x), popcount(y));
}

}  // namespace tamsek::fps

#include "extract/singular.h"

#include <cstdlib>

#include "core/angles.h"
#include "core/geometry.h"
#include "extract/orientation.h"

namespace tamsek {

namespace {

// Orientation disorder of pixel (y, x) over its 5 x 5 neighbourhood; the
// caller keeps (y, x) at least 2 pixels inside the image.
int disorder(const uint8_t* const* b, int y, int x) {
  const int centre = b[y][x];
  if (centre == kUnmeasured) return 0;
  int sum = 0;
  for (int yy = y - 2; yy <= y + 2; ++yy) {
    const uint8_t* row = b[yy];
    for (int xx = x - 2; xx <= x + 2; ++xx)
      if (row[xx] != kUnmeasured) sum += foldOrientation(std::abs(row[xx] - centre));
  }
  return sum;
}

// Direction of a singular point at (x, y): over the thin ring of radius 40
// around it, the ring pixel whose line toward the point runs best along the
// orientation field; the first best in row order wins.
int singularDirection(int w, int h, const uint8_t* const* b, int x, int y) {
  int bestScore = kHalfTurn, direction = 0;  // above any mean folded difference
  for (int ry = y - 40; ry <= y + 40; ++ry) {
    for (int rx = x - 40; rx <= x + 40; ++rx) {
      const int d2 = (y - ry) * (y - ry) + (x - rx) * (x - rx);
      if (std::abs(d2 - 1600) >= 40) continue;
      const int a = pointDirection(x, y, rx, ry);
      const int axis = orientationOf(a);
      int sum = 0, count = 0;
      lineWalk(rx, ry, x, y, [&](int qx, int qy) {
        if (qx < 0 || qy < 0 || qx >= w || qy >= h) return;
        // Unmeasured pixels (127) count as they stand.
        sum += foldOrientation(std::abs((b[qy][qx] & kOrientationBits) - axis));
        ++count;
      });
      const int score = count ? sum / count : kQuarterTurn;
      if (score < bestScore) {
        bestScore = score;
        direction = a;
      }
    }
  }
  return direction;
}

}  // namespace

int poincareIndex(int n, const uint8_t* values) {
  if (n <= 0) return 0;
  int prev = values[n - 1];
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    int cur = values[i];
    const int lifted = (cur + kHalfTurn) % 256;  // the byte value turned half round
    const int d1 = foldDirection(std::abs(prev - cur));
    const int d2 = foldDirection(std::abs(prev - lifted));
    if (d1 == d2) return 0;
    if (d2 < d1) cur = lifted;
    sum += signedDirectionDifference(cur, prev);
    prev = cur;
  }
  return sum / kHalfTurn;
}

void findSingularCandidates(int bw, int bh, const uint8_t* blockMap, SingularCandidates& candidates) {
  candidates.count = 0;
  static constexpr int kRing8[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                       {1, 1},   {1, 0},  {1, -1}, {0, -1}};  // (dj, di)
  static constexpr int kRing12[12][2] = {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2},  {1, 2},
                                         {2, 1},   {2, 0},  {2, -1}, {1, -2}, {0, -2}, {-1, -2}};
  for (int j = 2; j <= bh - 3; ++j) {
    for (int i = 2; i <= bw - 3; ++i) {
      uint8_t ring8[8], ring12[12];
      bool valid = true;
      for (int k = 0; k < 8; ++k) {
        ring8[k] = blockMap[static_cast<size_t>(j + kRing8[k][0]) * bw + i + kRing8[k][1]];
        valid = valid && ring8[k] != kInvalidBlock;
      }
      for (int k = 0; k < 12; ++k) {
        ring12[k] = blockMap[static_cast<size_t>(j + kRing12[k][0]) * bw + i + kRing12[k][1]];
        valid = valid && ring12[k] != kInvalidBlock;
      }
      if (!valid) continue;
      const int p8 = poincareIndex(8, ring8);
      const int p12 = poincareIndex(12, ring12);
      const int type = p8 == p12 ? p8 : (p8 * p12 >= 1 ? p12 : 0);
      if (type == 0 || candidates.count >= kMaxSingularCandidates) continue;
      candidates.x[candidates.count] = i;
      candidates.y[candidates.count] = j;
      candidates.type[candidates.count] = type;
      ++candidates.count;
    }
  }
}

bool nearPoint(int count, const int32_t* xs, const int32_t* ys, int y, int x, int d) {
  const int64_t limit = static_cast<int64_t>(d) * d;
  for (int k = 0; k < count; ++k) {
    const int64_t dx = static_cast<int64_t>(xs[k]) - x, dy = static_cast<int64_t>(ys[k]) - y;
    if (dx * dx + dy * dy < limit) return true;
  }
  return false;
}

void locateSingularPoints(int w, int h, const uint8_t* const* b, const SingularCandidates& candidates,
                          FeatureSet& featureSet) {
  featureSet.singularCount = 0;
  const int total = candidates.count < kMaxSingularCandidates ? candidates.count : kMaxSingularCandidates;
  bool assigned[kMaxSingularCandidates] = {};
  int remaining = total;
  while (remaining > 0) {
    // Group: candidates joined through 8-neighbouring blocks.
    SingularCandidates group;
    for (bool added = true; added;) {
      added = false;
      for (int k = 0; k < total; ++k) {
        if (assigned[k]) continue;
        if (group.count == 0 || nearPoint(group, candidates.y[k], candidates.x[k], 2)) {
          group.x[group.count] = candidates.x[k];
          group.y[group.count] = candidates.y[k];
          group.type[group.count] = candidates.type[k];
          ++group.count;
          assigned[k] = true;
          --remaining;
          added = true;
        }
      }
    }
    bool oneType = true;
    for (int k = 1; k < group.count; ++k) oneType = oneType && group.type[k] == group.type[0];
    if (!oneType) continue;

    // Position: the most disordered pixel of the member blocks, then of the
    // 33 x 33 pixels around it; a later pixel wins only when strictly larger.
    int best = -1, bx = 0, by = 0;
    auto consider = [&](int y, int x) {
      // Candidates keep two blocks from the grid edge, so this holds unless
      // a caller hands in blocks of its own.
      if (y < 2 || x < 2 || y > h - 3 || x > w - 3) return;
      const int d = disorder(b, y, x);
      if (d > best) {
        best = d;
        bx = x;
        by = y;
      }
    };
    for (int k = 0; k < group.count; ++k) {
      const int y0 = group.y[k] * kBlockSide, x0 = group.x[k] * kBlockSide;
      for (int y = y0; y < y0 + kBlockSide; ++y)
        for (int x = x0; x < x0 + kBlockSide; ++x) consider(y, x);
    }
    const int cy = by, cx = bx;
    for (int y = cy - 16; y <= cy + 16; ++y)
      for (int x = cx - 16; x <= cx + 16; ++x) consider(y, x);

    const int n = featureSet.singularCount;
    if (n >= kMaxSingular) break;
    featureSet.singularX[n] = bx;
    featureSet.singularY[n] = by;
    featureSet.singularDirection[n] = singularDirection(w, h, b, bx, by);
    featureSet.singularType[n] = group.type[0];
    featureSet.singularCount = n + 1;
  }
}

}  // namespace tamsek

// Moving the probe onto the reference: turned about its centre by the
// rotation the votes found (minutiae, pair lines and orientation map), then
// shifted by the translation (minutiae, and the map by whole cells). All
// arithmetic goes through the sine and cosine tables scaled by 10000.
#include <algorithm>
#include <cstring>

#include "core/angles.h"
#include "core/geometry.h"
#include "core/tables.h"
#include "match/match_stages.h"

namespace tamsek {

namespace {

constexpr int kMapCell = 16;           // pixels per map cell side
// A shift rounds to whole cells: remainders up to 7 pixels either way stay in the cell.
constexpr int kCellRoundingReach = kMapCell / 2 - 1;

// Turns the probe map by `rotation` about the probe centre; the map becomes a
// square of its larger side.
void rotateMap(FeatureSet& f, int centreX, int centreY, int rotation, MatchWorkArea& a) {
  const int w = mapSide(f.mapWidth), h = mapSide(f.mapHeight);
  const int side = std::max(w, h);
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      a.mapScratch[i][j] = (i < h && j < w) ? f.orientationMap[i][j] : kNoOrientation;
    }
  }
  const int64_t si = kSine[rotation], co = kCosine[rotation];
  for (int i = 0; i < side; ++i) {
    const int64_t gy = int64_t{kMapCell} * i - centreY;
    for (int j = 0; j < side; ++j) {
      const int64_t gx = int64_t{kMapCell} * j - centreX;
      const int64_t sc = (centreX + roundScaled(gx * co + gy * si)) / kMapCell;
      const int64_t sr = (centreY + roundScaled(gy * co - gx * si)) / kMapCell;
      uint8_t cell = kNoOrientation;
      if (sc >= 0 && sc < side && sr >= 0 && sr < side) {
        const uint8_t v = a.mapScratch[sr][sc];
        if (v != kNoOrientation) cell = static_cast<uint8_t>(wrapOrientation(v + rotation));
      }
      f.orientationMap[i][j] = cell;
    }
  }
  f.mapWidth = f.mapHeight = side;
}

// Shifts the (square) probe map by a translation in pixels, rounded to cells.
void shiftMap(FeatureSet& f, int tx, int ty, MatchWorkArea& a) {
  auto cells = [](int t) {
    const int r = t % kMapCell;
    return t / kMapCell + (r >= -kCellRoundingReach && r <= kCellRoundingReach ? 0 : (r > 0 ? 1 : -1));
  };
  const int sx = cells(tx), sy = cells(ty);
  const int side = mapSide(f.mapWidth);
  for (int i = 0; i < side; ++i) std::memcpy(a.mapScratch[i], f.orientationMap[i], side);
  for (int i = 0; i < side; ++i) {
    const int si = i - sy;
    for (int j = 0; j < side; ++j) {
      const int sj = j - sx;
      f.orientationMap[i][j] = (si >= 0 && si < side && sj >= 0 && sj < side)
                                   ? a.mapScratch[si][sj]
                                   : kNoOrientation;
    }
  }
}

}  // namespace

void turnProbe(PreparedFeatureSet& probe, int rotation, bool moveMap, MatchWorkArea& area) {
  FeatureSet& pf = probe.features;
  const int n = std::clamp(pf.minutiaCount, 0, kMaxMinutiae);
  // The coordinates turn by the table entry of the reverse angle, since
  // directions grow clockwise on screen.
  const int i = wrapDirection(kFullTurn - rotation);
  const int64_t si = kSine[i], co = kCosine[i];
  const int64_t cx = probe.centreX, cy = probe.centreY;
  for (int m = 0; m < n; ++m) {
    const int64_t dx = pf.x[m] - cx, dy = pf.y[m] - cy;
    pf.x[m] = static_cast<int32_t>(cx + roundScaled(dx * co + dy * si));
    pf.y[m] = static_cast<int32_t>(cy + roundScaled(dy * co - dx * si));
    pf.direction[m] = wrapDirection(int64_t{pf.direction[m]} + rotation);
  }
  for (int e = 0; e < probe.entryCount; ++e) {
    PairEntry& p = probe.entries[e];
    p.lineAngle = wrapOrientation(p.lineAngle + rotation);
  }
  if (moveMap) rotateMap(pf, probe.centreX, probe.centreY, rotation, area);
}

void shiftProbe(PreparedFeatureSet& probe, int tx, int ty, bool moveMap, MatchWorkArea& area) {
  FeatureSet& pf = probe.features;
  const int n = std::clamp(pf.minutiaCount, 0, kMaxMinutiae);
  for (int m = 0; m < n; ++m) {
    pf.x[m] += tx;
    pf.y[m] += ty;
  }
  if (moveMap) shiftMap(pf, tx, ty, area);
}

}  // namespace tamsek

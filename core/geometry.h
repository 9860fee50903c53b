// Small integer geometry routines shared by extraction and matching.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tamsek {

// Rounds a product with the sine or cosine table (scaled by 10000) to the
// nearest integer, halves away from zero.
inline int64_t roundScaled(int64_t v) { return (v < 1 ? v - 5000 : v + 5000) / 10000; }

// Direction 0..239 (1.5-degree units, clockwise on screen) of the vector
// from (x1, y1) to (x2, y2); the zero vector gives 180.
int pointDirection(int x1, int y1, int x2, int y2);

// Integer length of (p, q) / (p, q, r) with non-negative components: floor of
// the square root with its lowest bit set (always odd); 8193 when out of range.
int approxHypot(int p, int q);
int approxHypot3(int p, int q, int r);

// Visits the digital line from (x0, y0) toward (x1, y1), start included and
// end excluded, stepping the major axis by one and the minor axis by the
// truncated slope in hundredths. `visit(x, y)` may return void, or a bool that
// is true to stop the walk early.
template <typename Visit>
void lineWalk(int x0, int y0, int x1, int y1, Visit&& visit) {
  const int dx = x1 - x0;
  const int dy = y1 - y0;
  if (dx == 0 && dy == 0) return;
  const int adx = dx < 0 ? -dx : dx;
  const int ady = dy < 0 ? -dy : dy;
  auto call = [&](int x, int y) -> bool {
    if constexpr (std::is_same_v<decltype(visit(x, y)), bool>) {
      return visit(x, y);
    } else {
      visit(x, y);
      return false;
    }
  };
  int e = 0;
  if (ady < adx) {
    const int sx = dx > 0 ? 1 : -1;
    const int slope = dy * 100 / adx;
    for (int x = x0, y = y0; x != x1; x += sx) {
      if (call(x, y)) return;
      e += slope;
      if (e > 49) {
        e -= 100;
        y += 1;
      } else if (e < -49) {
        e += 100;
        y -= 1;
      }
    }
  } else {
    const int sy = dy > 0 ? 1 : -1;
    const int slope = dx * 100 / ady;
    for (int y = y0, x = x0; y != y1; y += sy) {
      if (call(x, y)) return;
      e += slope;
      if (e > 49) {
        e -= 100;
        x += 1;
      } else if (e < -49) {
        e += 100;
        x -= 1;
      }
    }
  }
}

}  // namespace tamsek

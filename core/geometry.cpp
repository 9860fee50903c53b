/*
 * Derives directions and lengths from tables only: arctangent lookups placed by quadrant, and sums
 * of table squares searched back in the squares table.
 */
#include "core/geometry.h"

#include "core/angles.h"
#include "core/tables.h"

namespace tamsek {

int pointDirection(int x1, int y1, int x2, int y2) {
  const int dx = x2 - x1;
  const int dy = y2 - y1;
  int ax = dx < 0 ? -dx : dx;
  int ay = dy < 0 ? -dy : dy;
  // Halving both parts roughly keeps their ratio while fitting the 50x50 table, so (120, 50)
  // becomes (30, 12).
  while (ax > 49 || ay > 49) {
    ax >>= 1;
    ay >>= 1;
  }
  int g = kArctangent[ay][ax];
  if (dx > 0) {
    if (dy < 0) g = kFullTurn - g;
  } else {
    g = dy > 0 ? kHalfTurn - g : g + kHalfTurn;
  }
  // For example (200, -1) halves to (25, 0), so g is 0 and 240 - 0 wraps to 0.
  if (g >= kFullTurn) g -= kFullTurn;
  else if (g < 0) g += kFullTurn;
  return g;
}

namespace {

// Binary search of the squares table for s < 2^26: floor(sqrt(s)) | 1.
int rootOfSquareSum(int64_t s) {
  // 2^26 is 8192 squared, the top of the table, so larger sums give 8193.
  if (s >= (int64_t{1} << 26)) return 8193;
  int n = 8192;
  int step = 8192;
  do {
    step /= 2;
    if (kSquares[n] > s) n -= step;
    else n += step;
  } while (step != 1);
  return n;
}

}  // namespace

int approxHypot(int p, int q) {
  if (p < 0) p = -p;
  if (q < 0) q = -q;
  if (p >= 8193 || q >= 8193) return 8193;
  return rootOfSquareSum(int64_t{kSquares[p]} + kSquares[q]);
}

int approxHypot3(int p, int q, int r) {
  if (p < 0) p = -p;
  if (q < 0) q = -q;
  if (r < 0) r = -r;
  if (p >= 8193 || q >= 8193 || r >= 8193) return 8193;
  return rootOfSquareSum(int64_t{kSquares[p]} + kSquares[q] + kSquares[r]);
}

}  // namespace tamsek

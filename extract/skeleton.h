// Small routines on the one-pixel-wide ridge skeleton (0 = ridge, 255 = not)
// shared by skeleton repair and minutia detection.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace tamsek {

// Neighbour offsets in the cyclic order N, NE, E, SE, S, SW, W, NW.
inline constexpr int kRingDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int kRingDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Number of white (255) to black (0) steps around the 8 neighbours of (y, x),
// whatever the pixel itself holds. The caller keeps (y, x) one pixel inside.
inline int neighbourCrossings(const uint8_t* const* A, int y, int x) {
  int n = 0;
  int prev = A[y + kRingDy[7]][x + kRingDx[7]];
  for (int i = 0; i < 8; ++i) {
    const int cur = A[y + kRingDy[i]][x + kRingDx[i]];
    n += prev == 255 && cur == 0;
    prev = cur;
  }
  return n;
}

// Crossing number of a black pixel (0..4), or -1 for a pixel that is not black.
inline int crossingNumber(const uint8_t* const* A, int y, int x) {
  return A[y][x] == 0 ? neighbourCrossings(A, y, x) : -1;
}

// The trace step: the first black neighbour of (y, x) in the priority order
// N, E, S, W, NE, SE, SW, NW; false (and no move) when there is none.
inline bool traceStep(const uint8_t* const* A, int& y, int& x) {
  static constexpr int kDy[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
  static constexpr int kDx[8] = {0, 1, 0, -1, 1, 1, -1, -1};
  for (int i = 0; i < 8; ++i) {
    if (A[y + kDy[i]][x + kDx[i]] == 0) {
      y += kDy[i];
      x += kDx[i];
      return true;
    }
  }
  return false;
}

}  // namespace tamsek

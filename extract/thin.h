// Thinning of the binary ridge image to a one-pixel-wide skeleton.
#pragma once

#include <array>
#include <cstdint>

#include "core/image.h"

namespace tamsek {

// Deletable 8-neighbour codes: bit i is set when neighbour i is black, in the
// order N, NE, E, SE, S, SW, W, NW (the second sub-pass turns the
// neighbourhood by a half turn). A code is deletable when 3..7 neighbours are
// black and either they form one run (T = 1) that does not hold both N and W
// together with E or S, or two runs (T = 2) shaped like a corner on the N-W
// or S-W side with the opposite side empty.
inline constexpr std::array<bool, 256> kDeletable = [] {
  std::array<bool, 256> t{};
  for (int code = 0; code < 256; ++code) {
    int m[9];
    int count = 0;
    for (int i = 0; i < 8; ++i) {
      m[i] = (code >> i) & 1;
      count += m[i];
    }
    m[8] = m[0];
    int runs = 0;
    for (int i = 0; i < 8; ++i) runs += m[i] == 0 && m[i + 1] == 1;
    bool del = false;
    if (count >= 3 && count <= 7) {
      if (runs == 1)
        del = m[0] * m[2] * m[6] == 0 && m[0] * m[4] * m[6] == 0;
      else if (runs == 2)
        del = (m[0] * m[6] != 0 && m[2] + m[3] + m[4] == 0) ||
              (m[4] * m[6] != 0 && m[0] + m[1] + m[2] == 0);
    }
    t[code] = del;
  }
  return t;
}();

// Thins the black (0) ridges of a binary image in place with at most
// `iterations` iterations of two sub-passes; stops early when an iteration
// deletes nothing. Rows on the image border are never changed.
void thin(int w, int h, Image image, int iterations);

}  // namespace tamsek

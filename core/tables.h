// Constant tables of the algorithm: every angle, square root and trigonometric
// value comes from these, so that extraction and matching stay integer-only.
#pragma once

#include <array>
#include <cstdint>

#include "core/angles.h"

namespace tamsek {

// arctangent[dy][dx] for 0 <= dy, dx < 50, in 1.5-degree units (0..60).
extern const int32_t kArctangent[50][50];
// sine/cosine of i * 1.5 degrees, scaled by 10000, i = 0..239.
extern const int32_t kSine[kFullTurn];
extern const int32_t kCosine[kFullTurn];

// squares[i] = i * i for i = 0..8192.
inline constexpr std::array<int32_t, 8193> kSquares = [] {
  std::array<int32_t, 8193> t{};
  for (int32_t i = 0; i <= 8192; ++i) t[i] = i * i;
  return t;
}();

}  // namespace tamsek

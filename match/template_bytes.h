// Little-endian fields and the minutia and singular-point codings that the
// compact and extended template families share (5-byte minutia, 32-bit singular
// point). Used by the extended codec and the legacy readers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/feature_set.h"

namespace tamsek::bytes {

inline void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline int get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline constexpr int kMinutiaBytes = 5;
inline constexpr int kSingularBytes = 4;

// Minutia i of `f` as five bytes; coordinates above 511 and codes beyond their
// widths are limited, never wrapped.
inline void putMinutia(uint8_t* p, const FeatureSet& f, int i) {
  const int x = std::clamp(f.x[i], 0, 511);
  const int y = std::clamp(f.y[i], 0, 511);
  put16(p, (x << 7) | (y >> 2));
  p[2] = static_cast<uint8_t>(((y & 3) << 6) | (std::clamp(f.type[i], -1, 62) + 1));
  p[3] = static_cast<uint8_t>(std::clamp(f.variation[i], 0, 255));
  p[4] = static_cast<uint8_t>(std::clamp(f.direction[i], 0, 255));
}

inline void getMinutia(const uint8_t* p, FeatureSet& f, int i) {
  const int word = get16(p);
  f.x[i] = word >> 7;
  f.y[i] = (word & 0x7F) * 4 + (p[2] >> 6);
  f.type[i] = (p[2] & 0x3F) - 1;
  f.variation[i] = p[3];
  f.direction[i] = p[4];
}

inline void putSingular(uint8_t* p, const FeatureSet& f, int i) {
  put32(p, (uint32_t(std::clamp(f.singularX[i], 0, 511)) << 21) |
               (uint32_t(std::clamp(f.singularY[i], 0, 511)) << 12) |
               (uint32_t(std::clamp(f.singularType[i], -1, 6) + 1) << 9) |
               uint32_t(std::clamp(f.singularDirection[i], 0, 359)));
}

// The fields of a 32-bit singular-point word; the type is stored plus one.
struct SingularWord {
  int x, y, type, direction;
};
inline SingularWord getSingular(const uint8_t* p) {
  const uint32_t w = get32(p);
  return {static_cast<int>(w >> 21), static_cast<int>((w >> 12) & 0x1FF),
          static_cast<int>((w >> 9) & 7) - 1, static_cast<int>(w & 0x1FF)};
}

}  // namespace tamsek::bytes

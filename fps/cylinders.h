// Minutia cylinders: a local descriptor per minutia that does not change when
// the print is moved or turned. Around each minutia a cylinder of radius 70
// pixels, turned to the minutia's direction, is cut into 16 x 16 spatial cells
// (those inside the circle) and 6 directional layers; a cell's bit in a layer
// is set when the minutiae nearby, whose direction relative to the centre
// minutia falls in that layer, add up to enough weight (Gaussian in space and
// in direction). Cells outside the print (beyond its convex hull widened by
// 50 pixels) are marked invalid, so that two cylinders are compared only on
// the area both prints show.
//
// Everything is integer arithmetic on constant tables (cylinder_tables.inc),
// so descriptors and similarities are the same on every platform.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fps/print.h"

namespace tamsek::fps {

inline constexpr int kCellsAcross = 16;  // spatial cells along a side of the cylinder
inline constexpr int kLayers = 6;        // directional layers (60 degrees each)
inline constexpr int kCellWords = 4;     // 256 bits: one per spatial cell (those outside the circle stay 0)

// A direction difference limit that admits every turn of the print.
inline constexpr int kAnyTurn = 120;

// Similarity scale: 4096 = identical cylinders.
inline constexpr int kSimilarityOne = 4096;

struct Cylinder {
  std::uint64_t bits[kLayers][kCellWords];  // layer-major cell bits
  std::uint64_t valid[kCellWords];          // cells inside the print area
  std::uint64_t sample;                     // 64 fixed cell bits (the quick first stage of 1:N)
  std::uint64_t sampleValid;                // validity of those 64 bits
  std::int16_t x, y;
  std::uint8_t direction;
  std::uint8_t quality;
};

// The cylinders of one print: only those with enough valid cells and enough
// neighbouring minutiae are kept (a cylinder near the edge of the print or
// alone in it describes too little to compare).
struct Descriptors {
  int minutiae = 0;  // minutiae of the print (usable or not)
  std::vector<Cylinder> cylinders;
};

// Builds the descriptors of `print`.
void describe(const Print& print, Descriptors& out);

// Similarity 0..kSimilarityOne of two cylinders: 1 - |a xor b| / (|a| + |b|)
// over the cells valid in both (|.| the square root of the set-bit count), 0
// when they share too few valid cells or their minutiae's directions differ
// by more than maxTurn (1.5-degree units; 120 or more: any turn).
// Symmetric: similarity(a, b) == similarity(b, a).
int similarity(const Cylinder& a, const Cylinder& b, int maxTurn = kAnyTurn);

// The same measure on the 64 sampled bits only (cheap, coarse).
int sampleSimilarity(const Cylinder& a, const Cylinder& b, int maxTurn = kAnyTurn);

// Smallest difference of two directions (0..239), 0..120.
inline int directionGap(int a, int b) {
  int d = a - b;
  d = ((d % 240) + 240) % 240;
  return d > 120 ? 240 - d : d;
}

// floor(sqrt(v)) of a 32-bit value, by integer steps only.
std::uint32_t integerRoot(std::uint32_t v);

}  // namespace tamsek::fps

// Singular points: cores and deltas, where the ridge flow turns around.
// Candidates come from the validated block orientation map (Poincaré index on
// two rings of blocks); neighbouring candidates are grouped, and each group of
// one type is placed on the pixel of largest orientation disorder and given
// the direction along which the ridge flow runs radially.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/feature_set.h"

namespace tamsek {

inline constexpr int kMaxSingularCandidates = 64;

// A list of points with a type: candidate blocks (block column and row), or a
// working group of them. Entries beyond the capacity are ignored.
struct SingularCandidates {
  int count = 0;
  int32_t x[kMaxSingularCandidates];
  int32_t y[kMaxSingularCandidates];
  int32_t type[kMaxSingularCandidates];
};

// Poincaré index, in half turns, of n orientation bytes (n < 256) around a
// closed path in path order; 0 when a step is ambiguous (both liftings of an
// orientation equally far from the previous one).
int poincareIndex(int n, const uint8_t* values);

// Candidate blocks of the bw x bh block map (row-major): every block at least
// two blocks from the grid edge whose 8-ring and 12-ring hold no 255 and give
// a non-zero type (P8 when both indices agree, P12 when they have the same
// sign, else none). At most 64, in row order.
void findSingularCandidates(int bw, int bh, const uint8_t* blockMap, SingularCandidates& candidates);

// Groups the candidates, places each single-type group on a pixel of the
// pixel orientation image `b` (bits 0..6 orientation or 127) and gives it a
// direction; sets singularCount and the singular arrays of `featureSet`.
void locateSingularPoints(int w, int h, const uint8_t* const* b, const SingularCandidates& candidates,
                          FeatureSet& featureSet);

// True when one of the `count` points (xs, ys) lies at squared distance below
// d * d from (x, y).
bool nearPoint(int count, const int32_t* xs, const int32_t* ys, int y, int x, int d);
inline bool nearPoint(const SingularCandidates& list, int y, int x, int d) {
  return nearPoint(list.count, list.x, list.y, y, x, d);
}
// The singular points stored in a feature set (pixel coordinates).
inline bool nearSingularPoint(const FeatureSet& f, int y, int x, int d) {
  const int n = f.singularCount < 0 ? 0 : f.singularCount > kMaxSingular ? kMaxSingular : f.singularCount;
  return nearPoint(n, f.singularX, f.singularY, y, x, d);
}

}  // namespace tamsek

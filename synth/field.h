// Grids of floating-point values for the synthetic-print generator, their
// interpolated sampling and smooth random fields. The generator is not the
// fingerprint algorithm: it works in floating point, and its results are
// repeatable because every computation runs in a fixed order on one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "synth/random.h"

namespace tamsek::synth {

struct Field {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  Field() = default;
  Field(int w, int h, float fill = 0.0f)
      : width(w), height(h), values(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}
  float& at(int x, int y) { return values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  float at(int x, int y) const { return values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  // The value at the nearest point inside the grid.
  float clamped(int x, int y) const;
  // Bilinear and cubic (Catmull-Rom) interpolation; outside the grid the
  // border values continue.
  float bilinear(double x, double y) const;
  float bicubic(double x, double y) const;
};

// A smooth random field of width x height points: independent standard
// normal values on a coarse lattice `cell` points apart, interpolated by
// Catmull-Rom splines. Values have a standard deviation of roughly 0.7 and
// change over about `cell` points.
Field smoothNoise(Random& rng, int width, int height, double cell);

// A coarse lattice of noise that is sampled lazily at any point (for fields
// over large regions of which only a part is looked at).
class NoiseLattice {
 public:
  NoiseLattice() = default;
  // Covers [0, width) x [0, height) in the caller's units with lattice points `cell` apart.
  NoiseLattice(Random& rng, double width, double height, double cell);
  float operator()(double x, double y) const { return lattice_.bicubic(x / cell_ + 1.0, y / cell_ + 1.0); }

 private:
  Field lattice_;
  double cell_ = 1.0;
};

}  // namespace tamsek::synth

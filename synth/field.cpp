/*
 * Sampling of a Field grid: clamped reads that repeat the border, bilinear and Catmull-Rom bicubic
 * interpolation, and a lattice of normal noise that is sampled bicubically. Both interpolators
 * split a coordinate into an integer corner and a fraction. When every neighbour they read lies
 * inside the grid, they index values directly; otherwise each read goes through clamped.
 * smoothNoise fills a whole grid from one lattice.
 */
#include "synth/field.h"

#include <algorithm>
#include <cmath>

namespace tamsek::synth {

float Field::clamped(int x, int y) const {
  return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
}

float Field::bilinear(double x, double y) const {
  const double fx = std::floor(x), fy = std::floor(y);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  const float tx = static_cast<float>(x - fx), ty = static_cast<float>(y - fy);
  // The fast path needs the corner and its right and lower neighbours inside the grid: with width
  // 10, x = 8.3 gives x0 = 8 and reads column 9, but x = 9.2 takes the clamped path.
  if (x0 >= 0 && y0 >= 0 && x0 + 1 < width && y0 + 1 < height) {
    const float* p = &values[static_cast<size_t>(y0) * static_cast<size_t>(width) + static_cast<size_t>(x0)];
    const float* q = p + width;
    const float upper = p[0] + (p[1] - p[0]) * tx;
    const float lower = q[0] + (q[1] - q[0]) * tx;
    return upper + (lower - upper) * ty;
  }
  const float top = clamped(x0, y0) + (clamped(x0 + 1, y0) - clamped(x0, y0)) * tx;
  const float bottom = clamped(x0, y0 + 1) + (clamped(x0 + 1, y0 + 1) - clamped(x0, y0 + 1)) * tx;
  return top + (bottom - top) * ty;
}

namespace {

// Catmull-Rom weights of the four lattice points around a fraction t.
void cubicWeights(float t, float w[4]) {
  // The four weights sum to 1 for any t, and at t = 0 they are 0, 1, 0, 0, so lattice values are
  // reproduced exactly.
  const float t2 = t * t, t3 = t2 * t;
  w[0] = 0.5f * (-t3 + 2.0f * t2 - t);
  w[1] = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
  w[2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
  w[3] = 0.5f * (t3 - t2);
}

}  // namespace

float Field::bicubic(double x, double y) const {
  const double fx = std::floor(x), fy = std::floor(y);
  const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
  float wx[4], wy[4];
  cubicWeights(static_cast<float>(x - fx), wx);
  cubicWeights(static_cast<float>(y - fy), wy);
  float sum = 0.0f;
  // Reads columns x0-1 to x0+2 and rows y0-1 to y0+2, hence the bounds of 1 and +2.
  if (x0 >= 1 && y0 >= 1 && x0 + 2 < width && y0 + 2 < height) {
    for (int j = 0; j < 4; ++j) {
      const float* row = &values[static_cast<size_t>(y0 - 1 + j) * static_cast<size_t>(width) + static_cast<size_t>(x0 - 1)];
      sum += wy[j] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
    }
    return sum;
  }
  for (int j = 0; j < 4; ++j) {
    float r = 0.0f;
    for (int i = 0; i < 4; ++i) r += wx[i] * clamped(x0 - 1 + i, y0 - 1 + j);
    sum += wy[j] * r;
  }
  return sum;
}

NoiseLattice::NoiseLattice(Random& rng, double width, double height, double cell) : cell_(cell) {
  // The +4 margin keeps every sample inside the direct path. For example, width 100 and cell 30
  // give ceil(3.33) + 4 = 8 points.
  const int w = static_cast<int>(std::ceil(width / cell)) + 4;
  const int h = static_cast<int>(std::ceil(height / cell)) + 4;
  lattice_ = Field(w, h);
  // Filled in row-major order, so the same generator state always yields the same lattice.
  for (float& v : lattice_.values) v = static_cast<float>(rng.normal());
}

Field smoothNoise(Random& rng, int width, int height, double cell) {
  const NoiseLattice lattice(rng, width, height, cell);
  Field out(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out.at(x, y) = lattice(x, y);
  }
  return out;
}

}  // namespace tamsek::synth

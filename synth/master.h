// The master print of one synthetic finger: the finger's shape, its pattern
// class with cores and deltas, and its ridge pattern, grown from random seeds
// by repeated filtering with Gabor filters tuned to the local ridge
// orientation and period. Every impression of the finger is rendered from it
// (impression.h).
//
// Coordinates: "finger coordinates" are output pixels at the requested
// resolution, origin at the top-left corner of the master's canvas, y down.
// The ridge pattern is held on a grid of half that resolution (one grid point
// every `step` pixels), where a ridge period spans about 4.5 points: enough
// for the cubic interpolation that renders it, and a quarter of the work of
// growing it at full resolution.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/field.h"

namespace tamsek::synth {

enum class PatternClass { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };
const char* patternName(PatternClass pattern);

struct SynthPoint {
  double x, y;
};

// The finger's tip as an ellipse (finger coordinates).
struct FingerShape {
  double centreX, centreY;
  double halfWidth, halfHeight;
};

// Plain arches: ridges run across and rise by `amplitude` over a bell of
// half-width `width` around x = centreX, most around y = centreY.
struct ArchModel {
  double centreX = 0, centreY = 0, width = 1, amplitude = 0, depth = 1;
};

struct MasterPrint {
  PatternClass pattern = PatternClass::kArch;
  double unit = 1.0;  // output pixels per pixel at 500 dpi
  double step = 2.0;  // output pixels per grid point
  FingerShape finger{};
  std::vector<SynthPoint> cores, deltas;
  ArchModel arch;           // used by the arch class
  double baseDirection = 0;  // far-field ridge direction of the zero-pole model (radians)
  double meanPeriod = 9.0;  // output pixels
  Field ridges;  // grid; about -1 on ridge centres, +1 in valleys, 0 outside the grown area
  Field skin;    // grid; white noise of the skin: pores and fixed marks
  // The ridge value and the skin texture at a point in finger coordinates.
  float ridgeAt(double x, double y) const { return ridges.bicubic(x / step, y / step); }
  float skinAt(double x, double y) const { return skin.bicubic(x / step, y / step); }
};

// Ridge direction (radians, 0..pi, y down) of the pattern at a point in
// finger coordinates: the zero-pole model of the cores and deltas, or the
// arch model (without the finger's own smooth perturbation).
double patternOrientation(const MasterPrint& m, double x, double y);

// Builds the master print of one finger; `rng` is the finger's own stream.
// `dpi` scales every length (500 = the reference).
MasterPrint makeMasterPrint(Random& rng, int dpi);

}  // namespace tamsek::synth

// Angle arithmetic of the algorithm, in its one unit: 1.5 degrees, so that a
// full turn is 240 steps and the sine and cosine tables have one entry per
// step. Directions (minutiae, singular points, pair lines with a sense) run
// over the full turn, 0..239; orientations (ridge flow, block and pixel maps,
// pair lines without a sense) over a half turn, 0..119, since a ridge seen
// from its other end is the same ridge.
//
// Every wrap-around and folded difference goes through these helpers; each is
// exact integer arithmetic, defined for every int input as documented, so that
// callers need not pre-check their ranges.
#pragma once

#include <cstdint>

namespace tamsek {

inline constexpr int kFullTurn = 240;     // 360 degrees
inline constexpr int kHalfTurn = 120;     // 180 degrees: one orientation period
inline constexpr int kQuarterTurn = 60;   // 90 degrees: the largest orientation difference
inline constexpr int kDegreesPerTurn = 360;

// v modulo a full turn, 0..239, for any v (negative values wrap upward).
constexpr int wrapDirection(int64_t v) {
  const int r = static_cast<int>(v % kFullTurn);
  return r < 0 ? r + kFullTurn : r;
}

// v modulo a half turn, 0..119, for any v.
constexpr int wrapOrientation(int64_t v) {
  const int r = static_cast<int>(v % kHalfTurn);
  return r < 0 ? r + kHalfTurn : r;
}

// An absolute difference d of two directions folded onto the shorter way
// round: d when d <= 120, else 240 - d. For d in 0..240 the result is 0..120.
constexpr int foldDirection(int d) { return d > kHalfTurn ? kFullTurn - d : d; }

// An absolute difference d of two orientations folded the same way: d when
// d <= 60, else 120 - d. For d in 0..120 the result is 0..60.
constexpr int foldOrientation(int d) { return d > kQuarterTurn ? kHalfTurn - d : d; }

// How far apart two directions 0..239 are, either way round: 0..120.
constexpr int directionDistance(int a, int b) {
  return foldDirection(a > b ? a - b : b - a);
}

// How far apart two orientations 0..119 are, either way round: 0..60.
constexpr int orientationDistance(int a, int b) {
  return foldOrientation(a > b ? a - b : b - a);
}

// The signed turn from direction b to direction a (both 0..239) the shorter
// way round: -120..120 (a half turn counts as +120 when a > b, else -120).
constexpr int signedDirectionDifference(int a, int b) {
  const int d = a - b;
  return d > kHalfTurn ? d - kFullTurn : d < -kHalfTurn ? d + kFullTurn : d;
}

// The signed turn from orientation b to orientation a (both 0..119): -60..59.
constexpr int signedOrientationDifference(int a, int b) {
  const int d = a - b;
  return d >= kQuarterTurn ? d - kHalfTurn : d < -kQuarterTurn ? d + kHalfTurn : d;
}

// The direction pointing the other way, for directions 0..239.
constexpr int oppositeDirection(int a) { return a >= kHalfTurn ? a - kHalfTurn : a + kHalfTurn; }

// The orientation of a direction 0..239 (its line without a sense).
constexpr int orientationOf(int direction) {
  return direction >= kHalfTurn ? direction - kHalfTurn : direction;
}

// Whole degrees to steps, truncating toward zero: degrees * 240 / 360.
constexpr int64_t stepsFromDegrees(int64_t degrees) { return degrees * kFullTurn / kDegreesPerTurn; }

}  // namespace tamsek

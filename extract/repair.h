// Repair of the ridge skeleton before minutia detection: short gaps between
// facing ridge endings are bridged, and loops, triangles and bridges around
// bifurcations are removed.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace tamsek {

inline constexpr int kBranchPoints = 30;

// One traced branch of a bifurcation.
struct BranchTrace {
  int count = 0;            // recorded points, the start first
  int x[kBranchPoints]{};
  int y[kBranchPoints]{};
  // 1: 30 points without an end; 0: reached a ridge ending (or the border);
  // 2: reached another bifurcation or a point of an earlier branch;
  // -1: reached a pixel with crossing number 3 or more.
  int endType = 0;
  int direction = 0;        // from the start to the last recorded point
};

// The three branches traced from a bifurcation.
struct TraceRecord {
  int x0 = 0, y0 = 0;
  BranchTrace branch[3];
  int branches = 0;
  // Folded direction differences of branches 0-1, 1-2 and 0-2; 255 each when
  // fewer than three branches were found.
  int difference[3] = {255, 255, 255};
};

// Traces up to three branches of 30 points from (x0, y0) and fills `record`;
// returns the number of branches. The traced pixels are left white, or black
// when `redraw` is set.
int traceBranches(int w, int h, Image A, int x0, int y0, TraceRecord& record, bool redraw);

// 1 for a T-shaped bifurcation, 2 for a Y shape, -1 otherwise.
int branchShape(const TraceRecord& record);

// True when the digital line from (x1, y1) to (x2, y2) holds no black pixel
// besides its start (its end is not looked at); false for a single point.
bool lineClear(int x1, int y1, int x2, int y2, const uint8_t* const* A);
// Makes the line from (x1, y1) to (x2, y2), both ends included, black.
void drawLine(int x1, int y1, int x2, int y2, Image A);

// Joins foreground ridge endings that face each other across a gap of up to
// 15 pixels with a straight line, in row order.
void bridgeGaps(int w, int h, Image A, const uint8_t* const* B);

// Repairs the bifurcation at (x, y), when there is one: removes one side of a
// small loop, turns a triangle into three lines from its centre, and removes
// short bridges between neighbouring ridges.
void repairAt(int w, int h, Image A, int x, int y);

// repairAt at every foreground pixel at least 21 pixels inside the border, in
// row order.
void repairBifurcations(int w, int h, Image A, const uint8_t* const* B);

}  // namespace tamsek

/*
 * Cleans a binary ridge skeleton in place, where 0 is a ridge pixel and 255 is white, in two
 * passes. bridgeGaps traces a few pixels back from each foreground ridge ending. It then searches
 * nearby for another ending that faces it across white space and draws a straight bridge between
 * the two. repairBifurcations calls repairAt at interior foreground pixels. repairAt traces the
 * three branches of a bifurcation with traceBranches, which whitens them while they are inspected,
 * and then repaints them, deletes one side of a loop, turns a triangle into three lines, or
 * removes a short bridge to the next bifurcation. Both passes work in row order on A, so each
 * decision sees the repairs made before it.
 */
#include "extract/repair.h"

#include <algorithm>
#include <cstdlib>

#include "core/angles.h"
#include "core/geometry.h"
#include "extract/orientation.h"
#include "extract/skeleton.h"

namespace tamsek {

namespace {

constexpr int kShortTrace = 10;
constexpr int kMinShortTrace = 4;
constexpr int kGapReach = 15;
constexpr int kRepairMargin = 21;

// Fixed list of pixels to repaint, holding 10 + 4 * 15 + 4 = 74 entries for the pixels shortTrace
// visits plus the bridge line appended after them; add does not check the bound.
struct PixelList {
  int y[kShortTrace + 4 * kGapReach + 4];
  int x[kShortTrace + 4 * kGapReach + 4];
  int n = 0;
  void add(int yy, int xx) {
    y[n] = yy;
    x[n] = xx;
    ++n;
  }
  void paint(Image A, uint8_t v) const {
    for (int i = 0; i < n; ++i) A[y[i]][x[i]] = v;
  }
};

// Traces a ridge ending over up to 10 pixels, making them white and listing
// them; returns the direction from the start to the pixel reached, or -20
// when fewer than 4 pixels were traced.
int shortTrace(int w, int h, Image A, int y, int x, PixelList& traced) {
  int cy = y, cx = x, steps = 0;
  for (; steps < kShortTrace; ++steps) {
    if (cy < 1 || cx < 1 || cy >= h - 1 || cx >= w - 1) break;
    // The trace stops at the first pixel whose crossing number is not 1, or at the image border.
    if (crossingNumber(A, cy, cx) != 1) break;
    // Whitening each pixel before traceStep keeps the step from turning back, so the caller must
    // repaint the list to restore the ridge.
    A[cy][cx] = 255;
    traced.add(cy, cx);
    traceStep(A, cy, cx);
  }
  return steps < kMinShortTrace ? -20 : pointDirection(x, y, cx, cy);
}

struct Point {
  int x, y;
  bool operator==(const Point&) const = default;
};

Point lastPoint(const TraceRecord& r, int k) {
  const BranchTrace& b = r.branch[k];
  // A branch with no points ends at the start, so comparisons of last points still work for it.
  return b.count > 0 ? Point{b.x[b.count - 1], b.y[b.count - 1]} : Point{r.x0, r.y0};
}

void paintBranch(Image A, const BranchTrace& b, uint8_t v, int from = 0, int to = kBranchPoints) {
  // The range is clamped to 0..count, so a branch of one point with to = count - 1 paints nothing.
  to = std::min(to, b.count);
  for (int i = std::max(from, 0); i < to; ++i) A[b.y[i]][b.x[i]] = v;
}

void paintAll(Image A, const TraceRecord& r, uint8_t v) {
  for (int k = 0; k < r.branches; ++k) paintBranch(A, r.branch[k], v);
}

bool holdsPoint(const BranchTrace& b, Point p) {
  for (int i = 0; i < b.count; ++i)
    if (b.x[i] == p.x && b.y[i] == p.y) return true;
  return false;
}

// The two branches other than k, in pair order.
void otherBranches(int k, int& a, int& b) {
  // k = 0 gives 1, 2; k = 1 gives 0, 2; k = 2 gives 0, 1.
  a = k == 0 ? 1 : 0;
  b = k == 2 ? 1 : 2;
}

}  // namespace

bool lineClear(int x1, int y1, int x2, int y2, const uint8_t* const* A) {
  if (x1 == x2 && y1 == y2) return false;
  bool clear = true;
  lineWalk(x1, y1, x2, y2, [&](int x, int y) {
    if ((x != x1 || y != y1) && A[y][x] == 0) {
      clear = false;
      return true;
    }
    return false;
  });
  return clear;
}

void drawLine(int x1, int y1, int x2, int y2, Image A) {
  if (x1 == x2 && y1 == y2) return;
  A[y2][x2] = 0;
  lineWalk(x1, y1, x2, y2, [&](int x, int y) { A[y][x] = 0; });
}

void bridgeGaps(int w, int h, Image A, const uint8_t* const* B) {
  for (int y = 1; y <= h - 2; ++y) {
    for (int x = 1; x <= w - 2; ++x) {
      // Only black foreground pixels with neighbourCrossings 1, the ridge endings, start a search.
      if (A[y][x] != 0 || (B[y][x] & kBackgroundBit) || neighbourCrossings(A, y, x) != 1) continue;
      PixelList restore;
      // The ending's own pixels stay white during the search, so the window scan cannot pick a
      // point of the same ridge; d1 is -20 when fewer than 4 pixels were traced, and then only the
      // repaint below runs.
      const int d1 = shortTrace(w, h, A, y, x, restore);
      if (d1 >= 0) {
        bool found = false;
        for (int py = std::max(1, y - kGapReach); py <= std::min(y + kGapReach, h - 2) && !found;
             ++py) {
          for (int px = std::max(1, x - kGapReach); px <= std::min(x + kGapReach, w - 2); ++px) {
            if (crossingNumber(A, py, px) != 1 || !lineClear(x, y, px, py, A)) continue;
            const int a = pointDirection(x, y, px, py);
            // d1 points back along the ridge, so a candidate at least 110 away from it lies ahead
            // of the ending, not beside its own ridge.
            if (foldDirection(std::abs(a - d1)) < 110) continue;
            PixelList partner;
            const int d2 = shortTrace(w, h, A, py, px, partner);
            // The partner is repainted at once, so a rejected candidate leaves A unchanged.
            partner.paint(A, 0);
            if (d2 < 0) continue;
            const int back = oppositeDirection(a);
            // The partner's ridge must also run away from the gap, compared with the direction
            // from the partner back toward the ending.
            if (foldDirection(std::abs(d2 - back)) < 110) continue;
            // Appending the line to the restore list makes the final repaint draw the bridge
            // together with the restored ending; the first match in row order ends the search.
            lineWalk(x, y, px, py, [&](int lx, int ly) { restore.add(ly, lx); });
            found = true;
            break;
          }
        }
      }
      restore.paint(A, 0);
    }
  }
}

int traceBranches(int w, int h, Image A, int x0, int y0, TraceRecord& record, bool redraw) {
  record.x0 = x0;
  record.y0 = y0;
  record.branches = 3;
  for (BranchTrace& b : record.branch) {
    b.count = 0;
    b.endType = 0;
    b.direction = 0;
  }
  // The 4-neighbours W, N, E, S of the start.
  const int ny[4] = {y0, y0 - 1, y0, y0 + 1};
  const int nx[4] = {x0 - 1, x0, x0 + 1, x0};

  for (int k = 0; k < 3; ++k) {
    BranchTrace& b = record.branch[k];
    uint8_t saved[4] = {0, 0, 0, 0};
    bool blanked[4] = {false, false, false, false};
    auto unblank = [&] {
      for (int i = 0; i < 4; ++i)
        if (blanked[i]) {
          A[ny[i]][nx[i]] = saved[i];
          blanked[i] = false;
        }
    };
    bool ended = false;
    int cx = x0, cy = y0;
    for (int s = 0; s < kBranchPoints; ++s) {
      // Coming within two pixels of the border ends the branch with endType 0.
      if (cx < 2 || cx > w - 3 || cy < 2 || cy > h - 3) {
        ended = true;
        break;
      }
      const int cn = neighbourCrossings(A, cy, cx);
      // Earlier branches are already white, so a count of 0 at the start means every arm has been
      // used and there are fewer than three branches.
      if (cn == 0 && s == 0) {
        record.branches = k;
        break;
      }
      b.x[b.count] = cx;
      b.y[b.count] = cy;
      ++b.count;
      bool meets = false;
      // Points 0 and 1 are skipped because every branch starts at the same pixel and its first
      // step lies next to it.
      for (int j = 0; j < k && !meets; ++j)
        for (int i = 2; i < record.branch[j].count; ++i)
          if (record.branch[j].x[i] == cx && record.branch[j].y[i] == cy) {
            meets = true;
            break;
          }
      if (meets) {
        A[cy][cx] = 255;
        b.endType = 2;
        ended = true;
        break;
      }
      // The pixel just left is white, so the arm this branch came in on is not counted: 0 ends as
      // an ending, 2 as another bifurcation, and more as -1. The first two steps never end here.
      if (cn != 1 && s > 1) {
        b.endType = cn == 0 ? 0 : cn == 2 ? 2 : -1;
        ended = true;
        break;
      }
      bool cornered = false;
      if (s == 0) {
        const bool n = A[y0 - 1][x0] == 0, e = A[y0][x0 + 1] == 0, so = A[y0 + 1][x0] == 0,
                   wv = A[y0][x0 - 1] == 0;
        cornered = (n && e) || (e && so) || (so && wv) || (wv && n);
      }
      A[cy][cx] = 255;
      traceStep(A, cy, cx);
      if (s == 0 && cornered) {
        // Keep the next step off the arm that leaves the start beside this one.
        for (int i = 0; i < 4; ++i) saved[i] = A[ny[i]][nx[i]];
        // A vertical first step blanks W and E, a horizontal one N and S, and a diagonal one
        // neither; the saved values come back after the second step and again after the loop.
        if (cx == x0) blanked[0] = blanked[2] = true;
        if (cy == y0) blanked[1] = blanked[3] = true;
        for (int i = 0; i < 4; ++i)
          if (blanked[i]) A[ny[i]][nx[i]] = 255;
      } else if (s == 1) {
        unblank();
      }
    }
    unblank();
    if (record.branches == k) break;
    // A branch that filled all 30 points without meeting an end gets endType 1.
    if (!ended && b.count == kBranchPoints) b.endType = 1;
  }

  for (int k = 0; k < record.branches; ++k) {
    BranchTrace& b = record.branch[k];
    // With redraw false the branches stay white and the caller must repaint them.
    paintBranch(A, b, redraw ? 0 : 255);
    const Point last = lastPoint(record, k);
    b.direction = pointDirection(x0, y0, last.x, last.y);
  }
  if (record.branches == 3) {
    const int a[3] = {record.branch[0].direction, record.branch[1].direction,
                      record.branch[2].direction};
    record.difference[0] = foldDirection(std::abs(a[0] - a[1]));
    record.difference[1] = foldDirection(std::abs(a[1] - a[2]));
    record.difference[2] = foldDirection(std::abs(a[0] - a[2]));
  } else {
    record.difference[0] = record.difference[1] = record.difference[2] = 255;
  }
  return record.branches;
}

int branchShape(const TraceRecord& r) {
  // Ties keep the lower index as the largest. For example, differences 120, 60, 65 give 1 (120 >=
  // 111, both others in 51..69), and 100, 40, 80 give 2; three 255s give -1.
  int big = 0;
  for (int i = 1; i < 3; ++i)
    if (r.difference[i] > r.difference[big]) big = i;
  const int o1 = r.difference[(big + 1) % 3], o2 = r.difference[(big + 2) % 3];
  const int largest = r.difference[big];
  auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (largest >= 111 && within(o1, 51, 69) && within(o2, 51, 69)) return 1;
  if (largest >= 94 && within(o1, 31, 92) && within(o2, 31, 92)) return 2;
  return -1;
}

void repairAt(int w, int h, Image A, int x, int y) {
  if (A[y][x] != 0 || neighbourCrossings(A, y, x) != 3) return;
  TraceRecord r1;
  traceBranches(w, h, A, x, y, r1, false);
  // Repainting restores the ridge that traceBranches left white.
  if (r1.branches < 3) {
    paintAll(A, r1, 0);
    return;
  }
  bool meetsBifurcation = false;
  for (const BranchTrace& b : r1.branch) meetsBifurcation |= b.endType == 2;
  if (!meetsBifurcation) {
    paintAll(A, r1, 0);
    return;
  }

  // Loop: two neighbouring branches end at the same point; the longer side goes.
  int p = -1, q = -1;
  // The pairs 0-1, 1-2 and 2-0 are checked, and the last pair that matches wins.
  for (int k = 0; k < 3; ++k) {
    const int n = (k + 1) % 3;
    if (lastPoint(r1, k) == lastPoint(r1, n)) {
      p = k;
      q = n;
    }
  }
  if (p >= 0) {
    // Ties keep p. The start and the shared end stay black because the repainted branches also
    // hold them.
    if (r1.branch[q].count > r1.branch[p].count) p = q;
    for (int k = 0; k < 3; ++k)
      if (k != p) paintBranch(A, r1.branch[k], 0);
    return;
  }

  paintAll(A, r1, 0);
  int shortBranches = 0;
  // Branches shorter than 11 points count as short; the triangle case needs more than one.
  for (const BranchTrace& b : r1.branch) shortBranches += b.count < 11;

  for (int k = 0; k < 3; ++k) {
    const BranchTrace& bk = r1.branch[k];
    if (bk.endType != 2) continue;
    const Point end = lastPoint(r1, k);
    TraceRecord r2;
    // r2 is repainted black by traceBranches. When the far end has fewer than three branches, the
    // whole repair stops and later branches of r1 are not visited.
    if (traceBranches(w, h, A, end.x, end.y, r2, true) < 3) return;
    int j1, j2;
    otherBranches(k, j1, j2);

    // Triangle: another branch of this bifurcation ends where a branch of the
    // other one ends; the three corners are joined at their centre instead.
    if (shortBranches > 1) {
      for (int j : {j1, j2}) {
        for (int m = 0; m < 3; ++m) {
          if (lastPoint(r1, j) != lastPoint(r2, m)) continue;
          // Whitening the sides also whitens the corners; drawLine blackens both ends of each
          // line, which repaints them. Example: corners (10, 10), (16, 10), (13, 16) give the
          // centre (13, 12) by truncating division.
          paintBranch(A, bk, 255);
          paintBranch(A, r1.branch[j], 255);
          paintBranch(A, r2.branch[m], 255);
          const Point p1 = lastPoint(r1, k), p2 = lastPoint(r1, j), p3{x, y};
          const Point p0{(p1.x + p2.x + p3.x) / 3, (p1.y + p2.y + p3.y) / 3};
          drawLine(p0.x, p0.y, p1.x, p1.y, A);
          drawLine(p0.x, p0.y, p2.x, p2.y, A);
          drawLine(p0.x, p0.y, p3.x, p3.y, A);
          return;
        }
      }
    }

    // The branch of the other bifurcation that runs back along branch k.
    const Point mid{bk.x[bk.count / 2], bk.y[bk.count / 2]};
    // When no branch of r2 holds the midpoint, branch 0 is taken.
    int back = 0;
    for (int m = 0; m < 3; ++m)
      if (holdsPoint(r2.branch[m], mid)) {
        back = m;
        break;
      }
    int m1, m2;
    otherBranches(back, m1, m2);

    // Bridge between two Y-shaped bifurcations.
    if (bk.count < 15 && branchShape(r1) == 2 && branchShape(r2) == 2) {
      // The first three points of the near arms hold the shared start and are repainted; the far
      // arms are repainted in full because they start at the bridge's far end.
      paintBranch(A, bk, 255);
      paintBranch(A, r1.branch[j1], 0, 0, 3);
      paintBranch(A, r1.branch[j2], 0, 0, 3);
      paintBranch(A, r2.branch[m1], 0);
      paintBranch(A, r2.branch[m2], 0);
      return;
    }

    // Short bridge between two parallel ridges.
    const int armsHere = foldDirection(std::abs(r1.branch[j1].direction - r1.branch[j2].direction));
    const int armsThere = foldDirection(std::abs(r2.branch[m1].direction - r2.branch[m2].direction));
    // For a bridge under 6 points, both pairs of remaining arms must be nearly parallel, with a
    // folded difference below 41.
    if (bk.count < 6 && armsHere < 41 && armsThere < 41) {
      // Only points 1 to count - 2 are whitened, so the bridge's two end pixels stay on the
      // ridges.
      paintBranch(A, bk, 255, 1, bk.count - 1);
      paintBranch(A, r1.branch[j1], 0, 0, 3);
      paintBranch(A, r1.branch[j2], 0, 0, 3);
      paintBranch(A, r2.branch[m1], 0);
      paintBranch(A, r2.branch[m2], 0);
      return;
    }
  }
}

void repairBifurcations(int w, int h, Image A, const uint8_t* const* B) {
  // Pixels are visited in row order on A as changed by earlier repairs, and only where B marks
  // foreground.
  for (int y = kRepairMargin; y <= h - 1 - kRepairMargin; ++y)
    for (int x = kRepairMargin; x <= w - 1 - kRepairMargin; ++x)
      if (!(B[y][x] & kBackgroundBit)) repairAt(w, h, A, x, y);
}

}  // namespace tamsek

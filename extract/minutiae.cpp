/*
 * Finds ridge endings and bifurcations on a thinned binary image A, where skeleton pixels are 0,
 * and rejects implausible ones. detectMinutiae scans the foreground of B in row order and
 * classifies pixels by neighbourCrossings. It gets each direction by tracing the skeleton,
 * whitening the traced pixels and setting them back to 0 before the scan goes on. variationAt adds
 * the spread of the pixel orientations in B around each point. filterMinutiae then overwrites the
 * directions of implausible minutiae with negative codes, using the y order of the list for its
 * sliding windows, and compactMinutiae removes those entries.
 */
#include "extract/minutiae.h"

#include <algorithm>
#include <cstdlib>

#include "core/angles.h"
#include "core/geometry.h"
#include "extract/orientation.h"
#include "extract/skeleton.h"
#include "core/tables.h"

namespace tamsek {

namespace {

// Steps traced from a ridge ending; only a trace of exactly this many pixels gives a direction.
constexpr int kEndingTrace = 20;
constexpr int kBranchTrace = 20;
// A bifurcation branch of fewer traced pixels than this, the fork included, rejects the whole
// bifurcation.
constexpr int kMinBranch = 10;

// Pixels made white while tracing, to be made black again.
struct TracedPixels {
  // Room for three branches of at most 20 pixels each (60). add has no bound check, so
  // kBranchTrace must keep every trace within it.
  int y[3 * kBranchTrace + 3];
  int x[3 * kBranchTrace + 3];
  int n = 0;
  void add(int yy, int xx) {
    y[n] = yy;
    x[n] = xx;
    ++n;
  }
  // Sets every recorded pixel to 0, so the traced pixels must have been black; a pixel recorded
  // twice is simply set twice.
  void restore(Image A) {
    for (int i = 0; i < n; ++i) A[y[i]][x[i]] = 0;
  }
};

// True within one pixel of the image edge, so a pixel that passes has its whole 3 x 3
// neighbourhood inside the image.
inline bool outside(int w, int h, int y, int x) { return y < 1 || x < 1 || y >= h - 1 || x >= w - 1; }

}  // namespace

int densityOf(int w, int h, const uint8_t* const* A, const uint8_t* const* B) {
  int64_t edges = 0, all = 0;
  for (int y = 1; y <= h - 2; ++y) {
    const uint8_t *n = A[y - 1], *c = A[y], *s = A[y + 1];
    const uint8_t* mask = B[y];
    for (int x = 1; x <= w - 2; ++x) {
      if (mask[x] & kBackgroundBit) continue;
      ++all;
      const int sum =
          n[x - 1] + n[x] + n[x + 1] + c[x - 1] + c[x] + c[x + 1] + s[x - 1] + s[x] + s[x + 1];
      // With 0/255 pixels the sum is a multiple of 255: above 8 means at least one white pixel,
      // and below 2287 (9 x 255 = 2295) means not all nine are white.
      edges += sum > 8 && sum < 2287;
    }
  }
  // Example: 300 mixed pixels among 1200 foreground pixels give 300 x 255 / 1200 = 63; with no
  // foreground the result is 0.
  return all == 0 ? 0 : static_cast<int>(edges * 255 / all);
}

int endingDirection(int w, int h, Image A, int y, int x) {
  TracedPixels traced;
  int cy = y, cx = x;
  for (int step = 0; step < kEndingTrace; ++step) {
    // The trace stops at the border margin or at the first pixel whose crossing number is not 1.
    if (outside(w, h, cy, cx) || crossingNumber(A, cy, cx) != 1) break;
    A[cy][cx] = 255;
    traced.add(cy, cx);
    traceStep(A, cy, cx);
  }
  // (cx, cy) is the position after the twentieth step, so the direction spans 20 pixels; any
  // shorter trace is unmeasurable.
  const int direction =
      traced.n == kEndingTrace ? pointDirection(x, y, cx, cy) : kRejectUnmeasurable;
  traced.restore(A);
  return direction;
}

int bifurcationDirection(int w, int h, Image A, int y0, int x0) {
  TracedPixels traced;
  int branch[3];
  // The 4-neighbours W, N, E, S of the bifurcation point.
  const int ny[4] = {y0, y0 - 1, y0, y0 + 1};
  const int nx[4] = {x0 - 1, x0, x0 + 1, x0};
  // Each pass traces one arm from the fork. Arms traced earlier stay white until the final
  // restore, so later passes start without them.
  for (int b = 0; b < 3; ++b) {
    // The fork's 4-neighbours are saved for each branch, so a temporary blanking can be undone
    // exactly.
    uint8_t saved[4];
    for (int i = 0; i < 4; ++i) saved[i] = A[ny[i]][nx[i]];
    bool blanked[4] = {false, false, false, false};
    auto unblank = [&] {
      for (int i = 0; i < 4; ++i)
        if (blanked[i]) {
          A[ny[i]][nx[i]] = saved[i];
          blanked[i] = false;
        }
    };
    int cy = y0, cx = x0, steps = 0;
    for (int step = 0; step < kBranchTrace; ++step) {
      if (outside(w, h, cy, cx)) break;
      // The first three pixels, the fork among them, are taken without the crossing-number check.
      if (step >= 3 && crossingNumber(A, cy, cx) != 1) break;
      A[cy][cx] = 255;
      traced.add(cy, cx);
      ++steps;
      traceStep(A, cy, cx);
      if (step == 0) {
        // Keep the next step off the arms that leave the bifurcation beside this one.
        if (cx == x0) blanked[0] = blanked[2] = true;
        // Example: a first step north (cx == x0) whitens W and E; a diagonal first step blanks
        // nothing.
        if (cy == y0) blanked[1] = blanked[3] = true;
        for (int i = 0; i < 4; ++i)
          if (blanked[i]) A[ny[i]][nx[i]] = 255;
      } else if (step == 1) {
        // The blanking lasts for one traceStep only; after it the neighbours get their saved
        // values back.
        unblank();
      }
    }
    // Unblanking again covers a trace that stopped before step 1.
    unblank();
    // steps counts the fork too, so a branch needs at least 9 pixels beyond it.
    if (steps < kMinBranch) {
      traced.restore(A);
      return kRejectShortBranch;
    }
    branch[b] = pointDirection(x0, y0, cx, cy);
  }
  traced.restore(A);

  // The three branch pairs. The pair with the smallest folded angle becomes the fork, and ties
  // keep the earlier pair.
  const int pairs[3][2] = {{2, 1}, {1, 0}, {2, 0}};
  int smallest = 0, largest = 0, fork = 0;
  for (int p = 0; p < 3; ++p) {
    const int d = foldDirection(std::abs(branch[pairs[p][0]] - branch[pairs[p][1]]));
    if (p == 0 || d < smallest) {
      smallest = d;
      fork = p;
    }
    if (p == 0 || d > largest) largest = d;
  }
  // Two branches in the same direction, or all pairs folded closer than 60, give no fork.
  if (smallest == 0 || largest < 60) return kRejectUnmeasurable;
  const int a = branch[pairs[fork][0]], b = branch[pairs[fork][1]];
  const int gap = std::abs(a - b);
  if (gap < 121) return (a + b) / 2;
  // A wider gap straddles direction 0, so half the remainder to a full turn is added to the larger
  // branch. Example with directions 0..239: a = 230 and b = 10 give gap 220, then 230 + 10 = 240,
  // which wraps to 0.
  return wrapDirection(std::max(a, b) + (kFullTurn - gap) / 2);
}

int variationAt(int w, int h, const uint8_t* const* B, int y, int x, int r) {
  // Only bits 0..6 are compared, so background pixels (bit 7 set) still count.
  const int o0 = B[y][x] & kOrientationBits;
  if (o0 == kUnmeasured) return 0;
  int64_t sum = 0, count = 0;
  for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy) {
    const uint8_t* row = B[yy];
    for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx) {
      const int o = row[xx] & kOrientationBits;
      if (o == kUnmeasured) continue;
      sum += foldOrientation(std::abs(o - o0));
      ++count;
    }
  }
  // Normalised so that a mean difference of a quarter turn gives 255.
  return count == 0 ? 0 : static_cast<int>(sum * 255 / (count * kQuarterTurn));
}

void detectMinutiae(int w, int h, Image A, const uint8_t* const* B, FeatureSet& fs) {
  fs.minutiaCount = 0;
  // Rows and columns 2..size-3 only. Scanning row by row leaves the list sorted by y, which
  // filterMinutiae relies on.
  for (int y = 2; y <= h - 3; ++y) {
    const uint8_t* mask = B[y];
    const uint8_t* row = A[y];
    for (int x = 2; x <= w - 3; ++x) {
      if (row[x] != 0 || (mask[x] & kBackgroundBit)) continue;
      const int cn = neighbourCrossings(A, y, x);
      if (cn != 1 && cn != 3) continue;
      // At the limit the scan stops, and all later candidates are dropped.
      if (fs.minutiaCount >= kMaxMinutiae) return;
      const int i = fs.minutiaCount++;
      fs.x[i] = x;
      fs.y[i] = y;
      fs.type[i] = cn == 1 ? 0 : 1;
      // Directions are traced on A itself, which is restored before the scan reads further pixels.
      fs.direction[i] =
          cn == 1 ? endingDirection(w, h, A, y, x) : bifurcationDirection(w, h, A, y, x);
      fs.variation[i] = variationAt(w, h, B, y, x, kVariationRadius);
    }
  }
}

bool patchHasContrast(int w, int h, const uint8_t* const* S, int x, int y, int direction) {
  constexpr int kSide = 30, kHalf = 15;
  // The sample grid is turned by the opposite of the minutia direction; kSine and kCosine are
  // scaled by 10000.
  const int a = wrapDirection(kFullTurn - direction);
  const int sn = kSine[a], cs = kCosine[a];
  int raw[kSide][kSide], patch[kSide][kSide];
  for (int r = 0; r < kSide; ++r)
    for (int k = 0; k < kSide; ++k) {
      const int px = ((k - kHalf) * cs + (r - kHalf) * sn) / 10000 + x;
      const int py = ((r - kHalf) * cs - (k - kHalf) * sn) / 10000 + y;
      // Samples outside the image read as white.
      raw[r][k] = px >= 0 && px < w && py >= 0 && py < h ? S[py][px] : 255;
    }
  // 3 x 3 mean of the sampled patch; the outer rows and columns repeat their neighbours.
  for (int r = 0; r < kSide; ++r)
    for (int k = 0; k < kSide; ++k) patch[r][k] = raw[r][k];
  for (int r = 1; r < kSide - 1; ++r)
    for (int k = 1; k < kSide - 1; ++k) {
      int s = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dk = -1; dk <= 1; ++dk) s += raw[r + dr][k + dk];
      patch[r][k] = s / 9;
    }
  for (int k = 0; k < kSide; ++k) {
    patch[0][k] = patch[1][k];
    patch[kSide - 1][k] = patch[kSide - 2][k];
  }
  for (int r = 0; r < kSide; ++r) {
    patch[r][0] = patch[r][1];
    patch[r][kSide - 1] = patch[r][kSide - 2];
  }
  // Differences across the rows, capped at twice their mean.
  int g[kSide][kSide];
  int total = 0;
  for (int r = 0; r < kSide; ++r)
    for (int k = 0; k < kSide; ++k) {
      // Differences between each row and the next; the last row has none and counts 0.
      g[r][k] = r < kSide - 1 ? std::abs(patch[r][k] - patch[r + 1][k]) : 0;
      total += g[r][k];
    }
  // Twice the mean over the 29 x 30 real differences. A total below 870 gives cap 0, and the patch
  // fails.
  const int cap = 2 * (total / ((kSide - 1) * kSide));
  int top = 0, bottom = 0, left = 0, right = 0;
  for (int r = 0; r < kSide; ++r)
    for (int k = 0; k < kSide; ++k) {
      const int v = std::min(g[r][k], cap);
      (r < kHalf ? top : bottom) += v;
      (k < kHalf ? left : right) += v;
    }
  constexpr int kCells = kHalf * kSide;
  // Each half has 450 cells, so 100 means a mean capped difference of 1 per cell. Example: a half
  // sum of 630 gives 140.
  top = top * 100 / kCells;
  bottom = bottom * 100 / kCells;
  left = left * 100 / kCells;
  right = right * 100 / kCells;
  return std::min({top, bottom, left, right}) >= 130 && top + bottom + left + right >= 760;
}

void filterMinutiae(int w, int h, const uint8_t* const* S, const uint8_t* const* B, FeatureSet& fs,
                    bool pairTest, bool patchTest) {
  const int n = std::clamp(fs.minutiaCount, 0, kMaxMinutiae);
  const int32_t* mx = fs.x;
  const int32_t* my = fs.y;
  int32_t* dir = fs.direction;

  // Crowding: more than 5 others closer than 14 pixels (squared distance below
  // 196). The list is ordered by y, so the others lie in a sliding window.
  for (int i = 0, lo = 0; i < n; ++i) {
    while (my[lo] < my[i] - 13) ++lo;
    // dy squared stays below 196 only for |dy| up to 13, so lo skips the rows further up; lo never
    // passes i.
    int close = 0;
    for (int j = lo; j < n && my[j] <= my[i] + 13; ++j) {
      if (j == i) continue;
      const int dx = mx[j] - mx[i], dy = my[j] - my[i];
      close += dx * dx + dy * dy < 196;
    }
    // Every entry is tested, rejected or not, and this overwrites any earlier code; rejected
    // minutiae still count as neighbours.
    if (close > 5) dir[i] = kRejectCrowded;
  }

  // Opposite pairs: two bifurcations closer than 6 pixels, or any two
  // minutiae on neighbouring pixels, pointing at each other.
  if (pairTest) {
    for (int i = 0, lo = 0; i < n; ++i) {
      while (my[lo] < my[i] - 5) ++lo;
      // The scan over j ends as soon as i has been rejected.
      for (int j = lo; j < n && my[j] <= my[i] + 5 && dir[i] >= 0; ++j) {
        if (j == i || dir[j] < 0) continue;
        const int dx = mx[j] - mx[i], dy = my[j] - my[i];
        const int d2 = dx * dx + dy * dy;
        // Pairs need d2 below 36. Unless both are bifurcations, d2 must also be below 4, which
        // means touching pixels, diagonals included.
        if (d2 >= 36 || !((fs.type[i] == 1 && fs.type[j] == 1) || d2 < 4)) continue;
        const int d = wrapDirection(dir[i] - dir[j]);
        // Both are rejected when their directions differ by a half turn, give or take 18.
        if (std::abs(d - kHalfTurn) < 19) dir[i] = dir[j] = kRejectOppositePair;
      }
    }
  }

  // Border and background: the 21 x 21 window must lie in the image and in
  // the foreground.
  for (int i = 0; i < n; ++i) {
    if (dir[i] < 0) continue;
    const int x = mx[i], y = my[i];
    // Windows reaching past the image are rejected first, so the B reads below stay inside the
    // image.
    bool reject = x - 10 < 0 || x + 10 >= w || y - 10 < 0 || y + 10 >= h;
    for (int yy = y - 10; yy <= y + 10 && !reject; ++yy)
      for (int xx = x - 10; xx <= x + 10; ++xx)
        if (B[yy][xx] & kBackgroundBit) {
          reject = true;
          // The break leaves only the column loop; the row loop stops through !reject.
          break;
        }
    if (reject) dir[i] = kRejectBorder;
  }

  // Runs last, and only on entries still accepted.
  if (patchTest && S) {
    for (int i = 0; i < n; ++i)
      if (dir[i] >= 0 && !patchHasContrast(w, h, S, mx[i], my[i], dir[i])) dir[i] = kRejectPatch;
  }
}

void compactMinutiae(FeatureSet& fs) {
  const int n = std::clamp(fs.minutiaCount, 0, kMaxMinutiae);
  int kept = 0;
  // Stable: the kept minutiae keep their order, so the list stays sorted by y.
  for (int i = 0; i < n; ++i) {
    if (fs.direction[i] < 0) continue;
    fs.x[kept] = fs.x[i];
    fs.y[kept] = fs.y[i];
    fs.direction[kept] = fs.direction[i];
    fs.type[kept] = fs.type[i];
    fs.variation[kept] = fs.variation[i];
    ++kept;
  }
  fs.minutiaCount = kept;
}

}  // namespace tamsek

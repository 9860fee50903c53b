#include "match/extended_template.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/angles.h"
#include "match/compact_template.h"
#include "match/template_bytes.h"

namespace tamsek {
namespace {

constexpr int kNone = 126;        // previous value "none"; also the literal for 255
constexpr int kAbove120 = 127;    // literal for any value above 120
constexpr int kRepeat = 0x80;     // + g: previous value g + 1 times
constexpr int kSteps = 0xA0;      // + g: g + 1 bytes of two nibble steps each
constexpr int kSkipCells = 0xC0;  // + g: g + 1 empty cells; 0xC0 alone: rest of the row
constexpr int kSkipRows = 0xE0;   // + g: rest of the row and g rows; 0xE0 alone: rest of the map
constexpr int kMaxTokenCount = 32;

// Orientation difference wrapped into -60..59.
int wrappedStep(int to, int from) { return signedOrientationDifference(to, from); }

bool rowHasValue(const FeatureSet& f, int row) {
  const uint8_t* cells = f.orientationMap[row];
  return std::any_of(cells, cells + f.mapWidth, [](uint8_t v) { return v != kNoOrientation; });
}

int writeMap(const FeatureSet& f, uint8_t* out) {
  const int w = f.mapWidth, h = f.mapHeight;
  int len = 0;
  out[len++] = static_cast<uint8_t>(w - 1);
  out[len++] = static_cast<uint8_t>(h - 1);
  for (int r = 0; r < h; ++r) {
    const uint8_t* cells = f.orientationMap[r];
    int col = 0;
    int prev = kNone;
    while (col < w) {
      int i = col;
      while (i < w && cells[i] == kNoOrientation) ++i;
      if (i == w) {  // nothing more in this row
        int next = r + 1;
        while (next < h && !rowHasValue(f, next)) ++next;
        if (next == h) {
          out[len++] = kSkipRows;
          return len;
        }
        if (next == r + 1) {
          out[len++] = kSkipCells;
        } else {
          const int e = std::min(next - r - 1, kMaxTokenCount - 1);
          out[len++] = static_cast<uint8_t>(kSkipRows + e);
          r += e;
        }
        break;
      }
      if (i - col >= 2) {
        const int e = std::min(i - col - 1, kMaxTokenCount - 1);
        out[len++] = static_cast<uint8_t>(kSkipCells + e);
        col += e + 1;
        prev = kNone;
        continue;
      }
      int end = col;
      while (end < w && cells[end] < kHalfTurn) ++end;
      if (end == col) {
        const int v = cells[col];
        const int literal = v == kNoOrientation ? kNone : v > kHalfTurn ? kAbove120 : v;
        out[len++] = static_cast<uint8_t>(literal);
        prev = literal;
        ++col;
        continue;
      }
      len += codeOrientationRun(cells + col, end - col, prev, out + len);
      prev = cells[end - 1];
      col = end;
    }
  }
  return len;
}

// Reads the run-coded map at `pos`. On success the map and its size are in `f`
// and the position after the map is returned; a malformed map leaves `f`
// without a map and returns the position after the last token read whole.
size_t readMap(std::span<const uint8_t> in, size_t pos, FeatureSet& f) {
  auto refuse = [&f](size_t at) {
    f.mapWidth = f.mapHeight = 0;
    std::memset(f.orientationMap, kNoOrientation, sizeof f.orientationMap);
    return at;
  };
  if (in.size() < pos + 2) return refuse(pos);
  const int w = in[pos] + 1, h = in[pos + 1] + 1;
  pos += 2;
  if (w > kExtendedMapSide || h > kExtendedMapSide) return refuse(pos);
  f.mapWidth = w;
  f.mapHeight = h;
  // The writer never spends more than one byte per cell on the rows.
  const size_t limit = pos + static_cast<size_t>(w) * h;
  int row = 0, col = 0, prev = kNone;
  while (row < h) {
    if (pos >= in.size() || pos >= limit) return refuse(pos);
    const int t = in[pos];
    const int g = t & 0x1F;
    size_t next = pos + 1;
    uint8_t* cells = f.orientationMap[row];
    if (t < 0x80) {
      cells[col++] = static_cast<uint8_t>(t == kNone ? kNoOrientation : t);
      prev = t;
    } else if (t < kSteps) {  // repeat; a run never passes the end of its row
      if (col + g + 1 > w) return refuse(pos);
      const uint8_t v = static_cast<uint8_t>(prev == kNone ? kNoOrientation : prev);
      std::fill_n(cells + col, g + 1, v);
      col += g + 1;
    } else if (t < kSkipCells) {  // steps
      if (col + 2 * (g + 1) > w) return refuse(pos);
      if (in.size() < next + g + 1 || next + g + 1 > limit) return refuse(pos);
      for (int b = 0; b <= g; ++b) {
        const int packed = in[next++];
        for (const int step : {(packed >> 4) - 8, (packed & 0xF) - 8}) {
          prev = wrapOrientation(prev + step);
          cells[col++] = static_cast<uint8_t>(prev);
        }
      }
    } else if (t < kSkipRows) {  // empty cells
      if (g == 0) {
        col = w;
      } else {
        if (col + g + 1 > w) return refuse(pos);
        col += g + 1;
        prev = kNone;
      }
    } else {  // empty rows
      if (g == 0) return next;
      // Row skips are bounded by the height: the writer skips up to 31 rows
      // whatever the width, and every map it writes must read back.
      row += g + 1;
      if (row > h) return refuse(pos);
      col = 0;
      prev = kNone;
      pos = next;
      continue;
    }
    pos = next;
    if (col == w) {
      ++row;
      col = 0;
      prev = kNone;
    }
  }
  return pos;
}

}  // namespace

int codeOrientationRun(const uint8_t* a, int n, int previous, uint8_t* out) {
  // Dynamic programming from the end of the run: the coding of the values from
  // j on depends only on j (the value before j is a[j - 1], or `previous`), so
  // the best coding per j, found with the same candidate order and the same
  // "strictly shorter replaces" rule, equals the exhaustive search.
  enum Kind : uint8_t { kLiteral, kRepeatToken, kStepToken };
  int cost[kMaxTokenCount + 1];
  Kind kind[kMaxTokenCount];
  int length[kMaxTokenCount];
  n = std::clamp(n, 0, kMaxTokenCount);
  cost[n] = 0;
  for (int j = n - 1; j >= 0; --j) {
    const int prev = j > 0 ? a[j - 1] : previous;
    const int rest = n - j;
    int best = INT_MAX;
    if (prev < kHalfTurn) {
      int k = 0;
      while (k < rest && a[j + k] == prev) ++k;
      if (k >= 2 && k == rest && k <= kMaxTokenCount) {
        best = 1;
        kind[j] = kRepeatToken;
        length[j] = k;
      } else {
        for (int m = 2; m <= std::min(k, kMaxTokenCount); ++m) {
          if (1 + cost[j + m] < best) {
            best = 1 + cost[j + m];
            kind[j] = kRepeatToken;
            length[j] = m;
          }
        }
      }
      int steps = 0;
      for (int p = prev; steps < rest; ++steps) {
        const int d = wrappedStep(a[j + steps], p);
        if (d < -8 || d > 7) break;
        p = a[j + steps];
      }
      for (int m = 2; m <= std::min(steps / 2, kMaxTokenCount); ++m) {
        if (1 + m + cost[j + 2 * m] < best) {
          best = 1 + m + cost[j + 2 * m];
          kind[j] = kStepToken;
          length[j] = m;
        }
      }
    }
    if (1 + cost[j + 1] < best) {
      best = 1 + cost[j + 1];
      kind[j] = kLiteral;
      length[j] = 1;
    }
    cost[j] = best;
  }
  int len = 0;
  for (int j = 0; j < n;) {
    const int m = length[j];
    switch (kind[j]) {
      case kLiteral:
        out[len++] = a[j];
        j += 1;
        break;
      case kRepeatToken:
        out[len++] = static_cast<uint8_t>(kRepeat + m - 1);
        j += m;
        break;
      case kStepToken: {
        out[len++] = static_cast<uint8_t>(kSteps + m - 1);
        int p = j > 0 ? a[j - 1] : previous;
        for (int b = 0; b < m; ++b) {
          const int hi = wrappedStep(a[j + 2 * b], p) + 8;
          const int lo = wrappedStep(a[j + 2 * b + 1], a[j + 2 * b]) + 8;
          p = a[j + 2 * b + 1];
          out[len++] = static_cast<uint8_t>((hi << 4) | lo);
        }
        j += 2 * m;
        break;
      }
    }
  }
  return len;
}

int writeExtendedTemplate(const FeatureSet& f, bool withMap, int version, uint8_t* out) {
  if (version == 32) return writeCompactTemplate(f, kKindGeneric, withMap, 32, out);
  if (version != kExtendedVersion) return 0;
  const int count = std::clamp(f.minutiaCount, 0, kMaxMinutiae);
  const int n = std::min(count, kExtendedMaxMinutiae);
  const int s = std::clamp(f.singularCount, 0, kExtendedMaxSingular);
  const bool map = withMap && f.mapWidth > 0 && f.mapWidth <= kExtendedMapSide && f.mapHeight > 0 &&
                   f.mapHeight <= kExtendedMapSide;
  setTemplateVersion(out, kExtendedVersion);
  out[2] = static_cast<uint8_t>(n & 0xFF);
  out[3] = static_cast<uint8_t>(s + 32 * ((n >> 8) & 3) + (map ? 128 : 0));
  out[4] = f.density;
  int len = 5;
  const int first = (count - n) / 2;
  for (int i = first; i < first + n; ++i, len += bytes::kMinutiaBytes) bytes::putMinutia(out + len, f, i);
  for (int i = 0; i < s; ++i, len += bytes::kSingularBytes) bytes::putSingular(out + len, f, i);
  if (map) len += writeMap(f, out + len);
  return len;
}

int readExtendedTemplate(std::span<const uint8_t> in, FeatureSet& f) {
  if (!hasTemplateMark(in) || in.size() < 5) return 0;
  const int n = in[2] | (((in[3] >> 5) & 3) << 8);
  if (n > kExtendedReadableMinutiae) return 0;
  clearFeatureSet(f);
  // The count takes all five bits the writer stores, so templates with eight or
  // more singular points read back as written.
  const int s = in[3] & 0x1F;
  f.density = in[4];
  size_t pos = 5;
  if (in.size() < pos + size_t{bytes::kMinutiaBytes} * n + size_t{bytes::kSingularBytes} * s) return 0;
  f.minutiaCount = n;
  for (int i = 0; i < n; ++i, pos += bytes::kMinutiaBytes) bytes::getMinutia(in.data() + pos, f, i);
  f.singularCount = s;
  for (int i = 0; i < s; ++i, pos += bytes::kSingularBytes) {
    const bytes::SingularWord w = bytes::getSingular(in.data() + pos);
    f.singularX[i] = w.x;
    f.singularY[i] = w.y;
    f.singularType[i] = w.type;
    f.singularDirection[i] = w.direction;
  }
  if (in[3] & 0x80) pos = readMap(in, pos, f);
  return static_cast<int>(pos);
}

}  // namespace tamsek

/*
 * Packs a FeatureSet into the compact layout and reads it back. The layout is a 16-bit
 * mark-and-version word, a byte holding map side and kind, a 16-bit word holding the row count,
 * and a byte holding the minutia and singular counts. Then come density, five bytes per minutia,
 * four per singular point, and orientation-map rows. Each row is stored as a lo/hi column span
 * followed by its cells. Writer and reader both walk rows through forEachCentreOutRow, so both see
 * rows in the same order for a given side. The small helpers read or change the version, and
 * switching form moves it by one.
 */
#include "match/compact_template.h"

#include <algorithm>

namespace tamsek {
namespace {

// put16 is little-endian: put16(p, 0x1234) writes 0x34 and then 0x12.
int limit(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

void put16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
int get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

int writeCompactTemplate(const FeatureSet& f, int kind, bool withMap, int version, uint8_t* out) {
  setTemplateVersion(out, version);
  // The map side is capped at 63 so that m * 4 + (kind & 3) fits in one byte.
  const int m = limit(std::max(f.mapWidth, f.mapHeight), 0, 63);
  out[2] = static_cast<uint8_t>(m * 4 + (kind & 3));
  const int n = limit(f.minutiaCount, 0, kCompactMaxMinutiae);
  const int s = limit(f.singularCount, 0, kCompactMaxSingular);
  // The reader takes n from the upper six bits of this byte and s from the low two.
  out[5] = static_cast<uint8_t>(n * 4 + s);
  out[6] = f.density;
  int len = 7;

  // When there are too many minutiae, a centred run is kept. For example, 80 minutiae with a limit
  // of 60 would keep indices 10 to 69.
  const int first = f.minutiaCount > kCompactMaxMinutiae ? (f.minutiaCount - kCompactMaxMinutiae) / 2 : 0;
  for (int i = first; i < first + n; ++i) {
    const int x = limit(f.x[i], 0, 511);
    const int y = limit(f.y[i], 0, 511);
    // x takes 9 bits and the top 7 bits of y share this word. The low 2 bits of y go to the top of
    // the next byte, with type + 1 (0..63) below them. For example, x 100 and y 203 give (100 <<
    // 7) | 50, and the next byte starts with 3.
    put16(out + len, (x << 7) | (y >> 2));
    out[len + 2] = static_cast<uint8_t>(((y & 3) << 6) | (limit(f.type[i], -1, 62) + 1));
    out[len + 3] = static_cast<uint8_t>(limit(f.variation[i], 0, 255));
    out[len + 4] = static_cast<uint8_t>(limit(f.direction[i], 0, 255));
    len += 5;
  }
  for (int i = 0; i < s; ++i) {
    // The singular-point word holds x in bits 21-29, y in bits 12-20, type + 1 in bits 9-11 and
    // direction in bits 0-8.
    const uint32_t word = (uint32_t(limit(f.singularX[i], 0, 511)) << 21) |
                          (uint32_t(limit(f.singularY[i], 0, 511)) << 12) |
                          (uint32_t(limit(f.singularType[i], -1, 6) + 1) << 9) |
                          uint32_t(limit(f.singularDirection[i], 0, 359));
    put32(out + len, word);
    len += 4;
  }

  int rows = 0;
  if (withMap) {
    const int cols = std::min(m, kMaxMapSide);
    forEachCentreOutRow(m, [&](int row) {
      // A row needs two span bytes and at least one cell; once those three bytes don't fit the
      // budget, no further rows are written.
      if (len + 3 > kTemplateBudget) return false;
      const uint8_t* cells = f.orientationMap[row];
      // A row with no set orientation keeps lo = hi = 0, so it is still stored with a single cell
      // from column 0.
      int lo = 0, hi = 0;
      bool any = false;
      for (int c = 0; c < cols; ++c) {
        if (cells[c] == kNoOrientation) continue;
        if (!any) lo = c;
        hi = c;
        any = true;
      }
      const int firstAt = len;
      out[len++] = static_cast<uint8_t>(lo);
      out[len++] = static_cast<uint8_t>(hi);
      int c = lo;
      for (; c <= hi && len + 1 <= kTemplateBudget; ++c) out[len++] = cells[c];
      ++rows;
      // When the budget ends inside a row, hi is rewritten to the last cell stored. For example,
      // span 2..9 cut after cell 5 is stored as 2..5, so the reader's span matches the bytes.
      if (c <= hi) {  // budget ended inside this row
        out[firstAt + 1] = static_cast<uint8_t>(c - 1);
        return false;
      }
      return true;
    });
  }
  // The row count goes in the low six bits, which is all the reader and hasMapRows take from this
  // word.
  put16(out + 3, rows + 64 * (len % 1024));
  return len;
}

// Returns the bytes consumed, or 0 when the template is refused. f is cleared once the mark
// passes, so a later refusal can leave f partly filled.
int readCompactTemplate(std::span<const uint8_t> bytes, int requiredKind, FeatureSet& f) {
  if (!hasTemplateMark(bytes)) return 0;
  clearFeatureSet(f);
  if (bytes.size() < 7) return 0;
  const uint8_t* p = bytes.data();
  const size_t size = bytes.size();
  const int m = p[2] >> 2;
  f.mapWidth = f.mapHeight = m;
  if (requiredKind != kKindGeneric && (p[2] & 3) != requiredKind) return 0;
  const int rows = get16(p + 3) & 0x3F;
  const int s = p[5] & 3;
  const int n = p[5] >> 2;
  f.density = p[6];
  size_t pos = 7;
  // Checks that all minutia and singular bytes are present before any of them is read.
  if (size < pos + 5u * n + 4u * s) return 0;
  f.minutiaCount = n;
  for (int i = 0; i < n; ++i, pos += 5) {
    const int word = get16(p + pos);
    f.x[i] = word >> 7;
    f.y[i] = (word & 0x7F) * 4 + (p[pos + 2] >> 6);
    f.type[i] = (p[pos + 2] & 0x3F) - 1;
    f.variation[i] = p[pos + 3];
    f.direction[i] = p[pos + 4];
  }
  f.singularCount = s;
  for (int i = 0; i < s; ++i, pos += 4) {
    const uint32_t w = get32(p + pos);
    f.singularX[i] = static_cast<int32_t>(w >> 21);
    f.singularY[i] = static_cast<int32_t>((w >> 12) & 0x1FF);
    f.singularType[i] = static_cast<int32_t>((w >> 9) & 7) - 1;
    f.singularDirection[i] = static_cast<int32_t>(w & 0x1FF);
  }
  // A template without a map is refused here, after its minutiae are already in f.
  if (m == 0) return 0;
  int read = 0;
  bool ok = true;
  forEachCentreOutRow(m, [&](int row) {
    // Reading stops after the stored row count, and rows it never reaches keep what
    // clearFeatureSet left in them.
    if (read == rows) return false;
    if (size < pos + 2) return ok = false;
    const int lo = p[pos], hi = p[pos + 1];
    // A span of lo 0 and hi 0, as the writer gives an empty row, passes this check.
    if (lo > hi || hi >= m) return ok = false;
    pos += 2;
    const size_t count = static_cast<size_t>(hi - lo + 1);
    if (size < pos + count) return ok = false;
    std::copy_n(p + pos, count, &f.orientationMap[row][lo]);
    pos += count;
    ++read;
    return true;
  });
  return ok ? static_cast<int>(pos) : 0;
}

// The mark sits above the six version bits of the first little-endian word, as setTemplateVersion
// writes it.
bool hasTemplateMark(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && (get16(bytes.data()) >> 6) == kTemplateMark;
}

void setTemplateVersion(uint8_t* bytes, int version) {
  put16(bytes, (kTemplateMark << 6) | (version & 0x3F));
}

int templateVersion(const uint8_t* bytes) { return get16(bytes) & 0x3F; }

bool hasMapRows(const uint8_t* bytes) { return (get16(bytes + 3) & 0x3F) != 0; }

bool isOneToOneTemplate(const uint8_t* bytes) {
  const int v = templateVersion(bytes);
  return v == 25 || v == 27;
}

void modifyTemplateForm(uint8_t* bytes, bool oneToOne) {
  const int v = templateVersion(bytes);
  // Switching form moves 24 to 25 and 26 to 27, or back again; any other version is left as it is.
  if (oneToOne && (v == 24 || v == 26)) setTemplateVersion(bytes, v + 1);
  else if (!oneToOne && (v == 25 || v == 27)) setTemplateVersion(bytes, v - 1);
}

}  // namespace tamsek

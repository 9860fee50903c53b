/*
 * Decodes the legacy compact and star template families into an intermediate TFPData record and a
 * singular block, and turns those into a FeatureSet. Both readers follow the same path. A fixed
 * header gives the map side, the singular count and the minutia count. readMinutiae rebuilds y
 * from steps widened by the step-extension block, readSingular reads four-byte singular words, and
 * readRows fills map rows in centre-out order. clearLegacy runs first, so counts start at zero and
 * map cells no row covers keep kNoOrientation. A zero position from any step means the template is
 * refused.
 */
#include "match/legacy_template.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/angles.h"
#include "match/compact_template.h"
#include "match/template_bytes.h"

namespace tamsek {
namespace {

using bytes::get16;

// Four index bytes naming minutiae, then one byte holding their two-bit step extensions.
constexpr size_t kStepBlockBytes = 5;

void clearLegacy(TFPData& d, SingularBlock& s) {
  d.minutiaCount = 0;
  d.mapSize = 0;
  std::memset(d.map, kNoOrientation, sizeof d.map);
  s.density = 0;
  s.count = 0;
}

// Reads n minutiae at `pos`, preceded there by the step-extension block: bytes
// 0..3 name up to four minutiae by index + 1 in ascending order, byte 4 holds
// two bits per named minutia that become bits 7..8 of its y step.
// Returns the position after the minutiae, or 0 when the bytes end first.
size_t readMinutiae(std::span<const uint8_t> in, size_t pos, int n, TFPData& d) {
  // The block and every four-byte minutia are checked at once, so the loop below reads without
  // further bounds tests.
  if (in.size() < pos + kStepBlockBytes + 4u * n) return 0;
  const uint8_t* block = in.data() + pos;
  pos += kStepBlockBytes;
  int named = 0;  // next name of the block to look for
  int y = 0;
  for (int i = 0; i < n; ++i, pos += 4) {
    const int word = get16(in.data() + pos);
    int step = word & 0x7F;
    // Only block[named] is compared, so names must rise in index order; one that is out of order
    // or beyond n stops every later name from matching. Example: block[0] = 3 and block[4] low
    // bits 2 turn minutia 2's step 5 into 5 | 2 << 7 = 261.
    if (named < 4 && block[named] == i + 1) {
      step |= ((block[4] >> (2 * named)) & 3) << 7;
      ++named;
    }
    // Each step adds to the previous minutia's y, so y only grows along the list.
    y += step;
    // x is the first word's upper 9 bits, direction the second word's upper 9 bits (degrees
    // 0..511), and variation its low 7 bits.
    d.x[i] = word >> 7;
    d.y[i] = y;
    const int second = get16(in.data() + pos + 2);
    d.direction[i] = second >> 7;
    d.variation[i] = second & 0x7F;
  }
  d.minutiaCount = n;
  return pos;
}

size_t readSingular(std::span<const uint8_t> in, size_t pos, int count, SingularBlock& s) {
  if (in.size() < pos + 4u * count) return 0;
  for (int i = 0; i < count; ++i, pos += 4) {
    const bytes::SingularWord w = bytes::getSingular(in.data() + pos);
    s.x[i] = w.x;
    s.y[i] = w.y;
    s.type[i] = w.type;
    s.direction[i] = w.direction;
  }
  s.count = count;
  return pos;
}

// Reads `rows` map rows (first, last, values) in centre-out order of a map of
// `m` blocks; rows beyond the stored count stay 255.
size_t readRows(std::span<const uint8_t> in, size_t pos, int m, int rows, TFPData& d) {
  int read = 0;
  bool ok = true;
  // Once `rows` rows are read, the callback answers false without moving pos. A short or bad row
  // sets ok, so the whole read is refused even though earlier rows were already copied.
  forEachCentreOutRow(m, [&](int row) {
    if (read == rows) return false;
    if (in.size() < pos + 2) return ok = false;
    const int lo = in[pos], hi = in[pos + 1];
    // hi < m keeps the copy inside the row; for example m = 10, lo = 3, hi = 5 copies 3 bytes into
    // columns 3..5.
    if (lo > hi || hi >= m) return ok = false;
    pos += 2;
    const size_t count = static_cast<size_t>(hi - lo + 1);
    if (in.size() < pos + count) return ok = false;
    std::copy_n(in.data() + pos, count, &d.map[row][lo]);
    pos += count;
    ++read;
    return true;
  });
  return ok ? pos : 0;
}

}  // namespace

bool isStarTemplate(std::span<const uint8_t> in) {
  return in.size() >= 2 && in[0] == '*' && in[1] == 'C';
}

int readLegacyCompact(std::span<const uint8_t> in, TFPData& d, SingularBlock& s, int requiredKind) {
  clearLegacy(d, s);
  if (!hasTemplateMark(in) || in.size() < 7) return 0;
  // The kind is the low two bits of byte 2; kKindGeneric accepts any kind.
  if (requiredKind != kKindGeneric && (in[2] & 3) != requiredKind) return 0;
  const int m = in[2] >> 2;
  // Rows stored is the low six bits of the 16-bit word at bytes 3..4.
  const int rows = get16(in.data() + 3) & 0x3F;
  const int sc = in[5] & 3;
  const int n = in[5] >> 2;
  s.density = in[6];
  size_t pos = readMinutiae(in, 7, n, d);
  if (pos == 0) return 0;
  pos = readSingular(in, pos, sc, s);
  // A map side of 0 refuses the template even though its minutiae and singular points were read
  // into d and s.
  if (pos == 0 || m == 0) return 0;
  d.mapSize = m;
  pos = readRows(in, pos, m, rows, d);
  return static_cast<int>(pos);
}

int readStarTemplate(std::span<const uint8_t> in, FeatureSet& record) {
  clearFeatureSet(record);
  // The star header is 5 bytes: map side in byte 2, counts in byte 3, density in byte 4. Its row
  // count is a single byte after the singular points.
  if (!isStarTemplate(in) || in.size() < 5) return 0;
  // TFPData is about 20 KB, so it is allocated on the heap.
  auto d = std::make_unique<TFPData>();
  SingularBlock s;
  // Value-initialisation zeroes the map; clearLegacy sets it to kNoOrientation instead.
  clearLegacy(*d, s);
  const int m = in[2] >> 2;
  const int sc = in[3] & 3;
  const int n = in[3] >> 2;
  s.density = in[4];
  size_t pos = readMinutiae(in, 5, n, *d);
  if (pos == 0) return 0;
  pos = readSingular(in, pos, sc, s);
  if (pos == 0 || pos >= in.size()) return 0;
  const int rows = in[pos++];
  if (m == 0) return 0;
  d->mapSize = m;
  pos = readRows(in, pos, m, rows, *d);
  if (pos == 0) return 0;
  legacyToFeatureSet(*d, &s, record);
  return static_cast<int>(pos);
}

// Example from the header's formula: 90 degrees gives 60 steps, n = (60 + 120) mod 240 = 180,
// direction = 240 - 180 = 60.
int degreesToDirection(int degrees) {
  const int n = wrapDirection(stepsFromDegrees(degrees) + kHalfTurn);
  return wrapDirection(kFullTurn - n);
}

void legacyToFeatureSet(const TFPData& d, const SingularBlock* s, FeatureSet& f) {
  clearFeatureSet(f);
  // Negative counts become 0, and counts are also held within both sides' arrays.
  const int n = std::clamp(d.minutiaCount, 0, std::min(kLegacyMaxMinutiae, kMaxMinutiae));
  f.minutiaCount = n;
  for (int i = 0; i < n; ++i) {
    f.x[i] = d.x[i];
    f.y[i] = d.y[i];
    f.variation[i] = d.variation[i];
    f.direction[i] = degreesToDirection(d.direction[i]);
  }
  const int m = std::clamp(d.mapSize, 0, kLegacyMapSide);
  f.mapWidth = f.mapHeight = m;
  // All 64 rows are copied whatever the side, so cells outside the m-block map come across
  // unchanged.
  for (int r = 0; r < kLegacyMapSide; ++r) std::memcpy(f.orientationMap[r], d.map[r], kLegacyMapSide);
  // Without a block, density and singular count stay as clearFeatureSet left them.
  if (s) {
    f.density = s->density;
    const int k = std::clamp(s->count, 0, std::min(kLegacyMaxSingular, kMaxSingular));
    f.singularCount = k;
    for (int i = 0; i < k; ++i) {
      f.singularX[i] = s->x[i];
      f.singularY[i] = s->y[i];
      f.singularDirection[i] = degreesToDirection(s->direction[i]);
      f.singularType[i] = s->type[i];
    }
  }
}

}  // namespace tamsek

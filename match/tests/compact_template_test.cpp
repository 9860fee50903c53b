/*
 * Checks the compact template writer and reader by building records with sample, writing them with
 * writeCompactTemplate into a kTemplateBudget buffer and reading them back with
 * readCompactTemplate. The header layout the tests decode is as follows: byte 0 is 0x80 plus the
 * version, byte 1 the family mark, byte 2 the map size times four plus the kind, bytes 3 and 4 a
 * little-endian word with the stored row count in bits 0..5 and the length modulo 1024 above, byte
 * 5 the minutia count times four plus the singular count. Minutiae follow a seven-byte header at
 * five bytes each, singular points at four, then map rows in centre-out order as first, last and
 * the values between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "match/compact_template.h"

namespace tamsek {
namespace {

// Fills a record with deterministic values: small modular formulas for position, direction and
// variation, type alternating 0 and 1, and singular types alternating 1 and 2. Map cells are (r *
// 7 + c) % 120, so no cell is ever the 255 empty mark and any 255 read back comes from the reader.
std::unique_ptr<FeatureSet> sample(int minutiae, int singular, int mapW, int mapH) {
  auto f = std::make_unique<FeatureSet>();
  // Clearing first means every field the loops below skip holds whatever clearFeatureSet sets,
  // which the whole-map comparison later depends on.
  clearFeatureSet(*f);
  f->density = 77;
  f->minutiaCount = minutiae;
  for (int i = 0; i < minutiae; ++i) {
    f->x[i] = 10 + i * 7 % 500;
    f->y[i] = 3 + i * 13 % 505;
    f->direction[i] = i * 17 % 240;
    f->type[i] = i & 1;
    f->variation[i] = i * 5 % 256;
  }
  f->singularCount = singular;
  for (int i = 0; i < singular; ++i) {
    f->singularX[i] = 100 + i;
    f->singularY[i] = 200 + i;
    f->singularDirection[i] = 30 * i;
    f->singularType[i] = 1 + i % 2;
  }
  f->mapWidth = mapW;
  f->mapHeight = mapH;
  for (int r = 0; r < mapH; ++r)
    for (int c = 0; c < mapW; ++c) f->orientationMap[r][c] = static_cast<uint8_t>((r * 7 + c) % 120);
  return f;
}

// consumed is the reader's result: the number of bytes it accepted, or 0 when it refused the
// template.
struct Written {
  std::vector<uint8_t> bytes;
  std::unique_ptr<FeatureSet> back = std::make_unique<FeatureSet>();
  int consumed = 0;
};

// Only the returned length is copied out of the stack buffer. Reading back with kKindGeneric
// accepts any written kind, as ReaderRefusals shows.
Written roundTrip(const FeatureSet& f, int kind, bool withMap, int version = 29) {
  Written w;
  uint8_t out[kTemplateBudget];
  const int len = writeCompactTemplate(f, kind, withMap, version, out);
  w.bytes.assign(out, out + len);
  w.consumed = readCompactTemplate(w.bytes, kKindGeneric, *w.back);
  return w;
}

TEST(CompactTemplate, RoundTripKeepsEveryField) {
  auto f = sample(40, 2, 10, 10);
  Written w = roundTrip(*f, kKindRegistration, true, 26);
  ASSERT_EQ(w.consumed, static_cast<int>(w.bytes.size()));
  // Byte 2 is 10 * 4 + 1 = 41, which makes kKindRegistration 1 in the low two bits. Byte 5 is 40 *
  // 4 + 2 = 162.
  EXPECT_EQ(w.bytes[0], 0x80 + 26);
  EXPECT_EQ(w.bytes[1], 0xCA);
  EXPECT_EQ(w.bytes[2], 10 * 4 + 1);
  EXPECT_EQ(w.bytes[5], 40 * 4 + 2);
  const FeatureSet& b = *w.back;
  EXPECT_EQ(b.density, 77);
  ASSERT_EQ(b.minutiaCount, 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(b.x[i], f->x[i]);
    EXPECT_EQ(b.y[i], f->y[i]);
    EXPECT_EQ(b.direction[i], f->direction[i]);
    EXPECT_EQ(b.type[i], f->type[i]);
    EXPECT_EQ(b.variation[i], f->variation[i]);
  }
  ASSERT_EQ(b.singularCount, 2);
  EXPECT_EQ(b.singularX[1], 101);
  EXPECT_EQ(b.singularY[1], 201);
  EXPECT_EQ(b.singularDirection[1], 30);
  EXPECT_EQ(b.singularType[1], 2);
  // The whole array is compared, so cells outside the 10 x 10 map must also match the cleared
  // source.
  EXPECT_EQ(std::memcmp(b.orientationMap, f->orientationMap, sizeof b.orientationMap), 0);
  // Length and rows word: R = 10, length mod 1024 in bits 6..15.
  const int word = w.bytes[3] | (w.bytes[4] << 8);
  EXPECT_EQ(word & 63, 10);
  // This template is shorter than 1024 bytes, so the field equals the full length here.
  EXPECT_EQ(word >> 6, static_cast<int>(w.bytes.size()) % 1024);
}

TEST(CompactTemplate, WriterLimitsWithoutWrapping) {
  // The record breaks every limit. It has 70 minutiae, of which 58 come back. Minutia 10 has x 600
  // and y 700, beyond 9 bits. Singular types 6, 9 and -2 and direction 400 fall outside their
  // fields. The writer must clamp these values without changing the record.
  auto f = sample(70, 5, 0, 0);
  f->mapWidth = f->mapHeight = 2;
  f->x[10] = 600;
  f->y[10] = 700;
  f->singularType[0] = 6;
  f->singularType[1] = 9;
  f->singularType[2] = -2;
  f->singularDirection[2] = 400;
  Written w = roundTrip(*f, kKindVerification, false);
  EXPECT_EQ(f->x[10], 600) << "the record must stay unchanged";
  Written again = roundTrip(*f, kKindVerification, false);
  // Writing the same record twice gives identical bytes.
  EXPECT_EQ(w.bytes, again.bytes);
  const FeatureSet& b = *w.back;
  ASSERT_EQ(b.minutiaCount, 58);
  EXPECT_EQ(b.x[0], f->x[6]) << "the middle run starts at (70 - 58) / 2 = 6";
  EXPECT_EQ(b.x[57], f->x[63]);
  // Read-back index 4 is source index 10. It comes back as 511, the 9-bit maximum, not 600 mod 512
  // = 88.
  EXPECT_EQ(b.x[4], 511);
  EXPECT_EQ(b.y[4], 511);
  ASSERT_EQ(b.singularCount, 3);
  const int sOff = 7 + 5 * 58;
  auto word = [&](int i) {
    const uint8_t* p = &w.bytes[sOff + 4 * i];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  // Bits 9..11 of each singular word hold the type field. Types 6 and 9 both land on the maximum
  // 7, and -2 lands on 0. Bits 0..8 hold direction 400 limited to 359.
  EXPECT_EQ((word(0) >> 9) & 7, 7u);
  EXPECT_EQ((word(1) >> 9) & 7, 7u);
  EXPECT_EQ((word(2) >> 9) & 7, 0u);
  EXPECT_EQ(word(2) & 0x1FF, 359u);
  // Without map rows byte 2 still carries M, and the reader gives an M x M map of 255s.
  EXPECT_EQ(w.bytes[2] >> 2, 2);
  EXPECT_FALSE(hasMapRows(w.bytes.data()));
  EXPECT_EQ(b.mapWidth, 2);
  EXPECT_EQ(b.orientationMap[0][0], 255);
  EXPECT_EQ(b.orientationMap[1][1], 255);
}

TEST(CompactTemplate, NonSquareMapReadsBackSquare) {
  // The map is 11 wide and 7 high. The template stores a single size, so it comes back 11 x 11,
  // and rows 7..10 read as 255.
  auto f = sample(3, 0, 11, 7);
  f->orientationMap[3][2] = 255;  // an interior gap survives inside first..last
  for (int c = 0; c < 11; ++c) f->orientationMap[5][c] = 255;  // an empty row
  Written w = roundTrip(*f, kKindGeneric, true);
  ASSERT_GT(w.consumed, 0);
  const FeatureSet& b = *w.back;
  EXPECT_EQ(b.mapWidth, 11);
  EXPECT_EQ(b.mapHeight, 11);
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 11; ++c)
      EXPECT_EQ(b.orientationMap[r][c], r < 7 ? f->orientationMap[r][c] : 255) << r << "," << c;
  // Centre-out order for M = 11: h = 5, rows 4, 5, ... The second stored row is row 5,
  // which is all 255 and is written as first 0, last 0, one value 255.
  const int mapStart = 7 + 5 * 3;
  const int row4Len = 2 + 11;
  EXPECT_EQ(w.bytes[mapStart + row4Len], 0);
  EXPECT_EQ(w.bytes[mapStart + row4Len + 1], 0);
  EXPECT_EQ(w.bytes[mapStart + row4Len + 2], 255);
}

TEST(CompactTemplate, CentreOutOrder) {
  std::vector<int> rows;
  // The callback returns true to continue. For M = 10, h = 5, the order starts at h - 1 = 4 and
  // then alternates between h - 1 - k and h + k.
  forEachCentreOutRow(10, [&](int r) { rows.push_back(r); return true; });
  EXPECT_EQ(rows, (std::vector<int>{4, 5, 3, 6, 2, 7, 1, 8, 0, 9}));
  rows.clear();
  // For M = 3, h = 1, the same order would reach row -1 after rows 0 and 1. The expected 0, 1, 2
  // shows that rows outside the map are skipped.
  forEachCentreOutRow(3, [&](int r) { rows.push_back(r); return true; });
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
}

TEST(CompactTemplate, MapBudgetDropsOuterRows) {
  // 58 minutiae + 3 singular = 309 bytes; a 63 x 63 map would need 63 * 65 more.
  auto f = sample(58, 3, 63, 63);
  // The 16 extra bytes are pre-filled with 0xEE, so any write past the budget shows up.
  uint8_t out[kTemplateBudget + 16];
  std::memset(out, 0xEE, sizeof out);
  const int len = writeCompactTemplate(*f, 0, true, 29, out);
  // The cut row fills the budget exactly: 1999 + 2 + 47 = 2048.
  EXPECT_EQ(len, kTemplateBudget);
  EXPECT_EQ(out[kTemplateBudget], 0xEE) << "wrote past the budget";
  const int rows = (out[3] | (out[4] << 8)) & 63;
  // 309 + 26 full rows of 65 = 1999; row 27 starts (1999 + 3 <= 2048) and is cut to 47 values.
  EXPECT_EQ(rows, 27);
  auto back = std::make_unique<FeatureSet>();
  ASSERT_EQ(readCompactTemplate({out, static_cast<size_t>(len)}, 2, *back), len);
  // The cut row is the 27th of the centre-out order: h = 31, odd step 27 -> row 31 - 1 - 13 = 17.
  EXPECT_EQ(back->orientationMap[17][46], f->orientationMap[17][46]);
  EXPECT_EQ(back->orientationMap[17][47], 255);
  EXPECT_EQ(back->orientationMap[0][0], 255) << "outer rows are dropped";
}

TEST(CompactTemplate, ReaderRefusals) {
  auto f = sample(10, 1, 4, 4);
  Written good = roundTrip(*f, kKindVerification, true);
  ASSERT_GT(good.consumed, 0);
  auto back = std::make_unique<FeatureSet>();
  // Wrong kind, unless the caller accepts any.
  EXPECT_EQ(readCompactTemplate(good.bytes, kKindRegistration, *back), 0);
  EXPECT_GT(readCompactTemplate(good.bytes, kKindVerification, *back), 0);
  // Bad family mark.
  std::vector<uint8_t> bad = good.bytes;
  bad[1] = 0xCB;
  EXPECT_EQ(readCompactTemplate(bad, 2, *back), 0);
  // Every truncation is refused, never read past.
  for (size_t n = 0; n < good.bytes.size(); ++n) {
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + n);
    EXPECT_EQ(readCompactTemplate(cut, 2, *back), 0) << "length " << n;
  }
  // A map size of 0 is refused.
  auto empty = sample(5, 0, 0, 0);
  Written noMap = roundTrip(*empty, 0, true);
  EXPECT_EQ(noMap.consumed, 0);
  // A row with first > last is refused.
  std::vector<uint8_t> twisted = good.bytes;
  // The first map row starts after the header, ten minutiae at five bytes each, and one four-byte
  // singular point.
  const size_t mapStart = 7 + 5 * 10 + 4;
  twisted[mapStart] = 3;
  twisted[mapStart + 1] = 1;
  EXPECT_EQ(readCompactTemplate(twisted, 2, *back), 0);
}

TEST(CompactTemplate, LengthFieldIsModulo1024) {
  auto f = sample(58, 3, 28, 28);  // 309 + rows
  uint8_t out[kTemplateBudget];
  const int len = writeCompactTemplate(*f, 0, true, 29, out);
  // 309 + 28 rows of 30 bytes = 1149, so the field holds 1149 % 1024 = 125.
  EXPECT_EQ(((out[3] | (out[4] << 8)) >> 6), len % 1024);
  EXPECT_GT(len, 1024);
}

TEST(TemplateHeader, VersionHelpers) {
  uint8_t t[8] = {};
  setTemplateVersion(t, 29);
  EXPECT_EQ(t[0], 0x80 + 29);
  EXPECT_EQ(t[1], 0xCA);
  modifyTemplateForm(t, true);
  EXPECT_EQ(templateVersion(t), 29);
  // modifyTemplateForm moves 24 and 26 to 25 and 27 when one-to-one, and moves them back
  // otherwise. Versions already in the wanted form, and 29 and 33, stay unchanged.
  const struct { int from; bool oneToOne; int to; } cases[] = {
      {24, true, 25}, {26, true, 27}, {25, false, 24}, {27, false, 26}, {25, true, 25}, {26, false, 26}, {33, true, 33}};
  for (const auto& c : cases) {
    setTemplateVersion(t, c.from);
    modifyTemplateForm(t, c.oneToOne);
    EXPECT_EQ(templateVersion(t), c.to) << c.from;
  }
  setTemplateVersion(t, 27);
  EXPECT_TRUE(isOneToOneTemplate(t));
  setTemplateVersion(t, 26);
  EXPECT_FALSE(isOneToOneTemplate(t));
}

TEST(FeatureSetCopy, CopiesAllButTypes) {
  auto a = sample(12, 2, 5, 5);
  auto b = std::make_unique<FeatureSet>();
  clearFeatureSet(*b);
  // The preset type value survives, so copyFeatureSet leaves the destination's type array alone.
  b->type[3] = 42;
  copyFeatureSet(*b, *a);
  EXPECT_EQ(b->minutiaCount, 12);
  EXPECT_EQ(b->x[11], a->x[11]);
  EXPECT_EQ(b->variation[11], a->variation[11]);
  EXPECT_EQ(b->singularType[1], a->singularType[1]);
  EXPECT_EQ(b->type[3], 42);
  EXPECT_EQ(b->orientationMap[4][4], a->orientationMap[4][4]);
}

}  // namespace
}  // namespace tamsek

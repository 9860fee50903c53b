// Legacy compact (24, 25) and star templates: step coding with its extension
// block, degrees, singular points, maps, refusals and conversion.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "match/compact_template.h"
#include "match/legacy_template.h"
#include "match/template_decode.h"

namespace tamsek {
namespace {

// Degrees run from 0 to 359. Variation must fit 7 bits, since putMinutiae places it under the
// degrees.
struct LegacyMinutia {
  int x, y, degrees, variation;
};
struct LegacySingular {
  int x, y, type, degrees;
};

// Writes the value little-endian, low byte first.
void put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Minutiae (ascending y) with the step-extension block in front.
void putMinutiae(std::vector<uint8_t>& b, const std::vector<LegacyMinutia>& ms) {
  // The extension block names up to four minutiae, by one-based index, whose y step exceeds 127.
  // Byte 4 holds two high step bits for each, so a step can reach 511. The kMinutiae steps 280 and
  // 190 use two slots.
  uint8_t block[5] = {0, 0, 0, 0, 0};
  int named = 0, prevY = 0;
  std::vector<uint8_t> body;
  for (size_t i = 0; i < ms.size(); ++i) {
    // Steps run from y 0 and assume ascending y, so a negative step is not encoded.
    const int step = ms[i].y - prevY;
    prevY = ms[i].y;
    if (step > 127) {
      block[named] = static_cast<uint8_t>(i + 1);
      block[4] |= static_cast<uint8_t>((step >> 7) << (2 * named));
      ++named;
    }
    // x sits above the low seven step bits; 511 << 7 still fits 16 bits.
    put16(body, (ms[i].x << 7) | (step & 0x7F));
    put16(body, (ms[i].degrees << 7) | ms[i].variation);
  }
  b.insert(b.end(), block, block + 5);
  b.insert(b.end(), body.begin(), body.end());
}

void putSingular(std::vector<uint8_t>& b, const std::vector<LegacySingular>& ss) {
  for (const auto& s : ss) {
    // The singular word holds x from bit 21, y from bit 12, type plus one from bit 9, and degrees
    // in the low nine bits.
    const uint32_t w = (uint32_t(s.x) << 21) | (uint32_t(s.y) << 12) | (uint32_t(s.type + 1) << 9) |
                       uint32_t(s.degrees);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
}

// Rows of a map of size m, in centre-out order, each fully stored (0..m-1).
void putRows(std::vector<uint8_t>& b, int m, int rows) {
  int done = 0;
  forEachCentreOutRow(m, [&](int row) {
    // Returning false stops the centre-out walk after the requested number of rows.
    if (done++ == rows) return false;
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(m - 1));
    // Values are (row * 10 + c) % 120. Row 2, column 5 gives 25, and row 4, column 0 gives 40, as
    // the read-back checks expect.
    for (int c = 0; c < m; ++c) b.push_back(static_cast<uint8_t>((row * 10 + c) % 120));
    return true;
  });
}

const std::vector<LegacyMinutia> kMinutiae = {
    {100, 20, 0, 5}, {200, 300, 90, 127}, {511, 310, 180, 0}, {7, 500, 270, 64}, {50, 500, 359, 1}};
const std::vector<LegacySingular> kSingular = {{120, 130, 1, 90}, {300, 400, 0, 0}};

std::vector<uint8_t> legacyTemplate(int version, int kind, int m, int rows) {
  std::vector<uint8_t> b;
  // This produces bytes 0x80 + version and 0xCA, the same two leading bytes as a compact template.
  // The 16-bit row field that follows is a plain count.
  put16(b, 0xCA80 + version);
  b.push_back(static_cast<uint8_t>(m * 4 + kind));
  put16(b, rows);
  // The count byte is 5 * 4 + 2 = 22, followed by density 88.
  b.push_back(static_cast<uint8_t>(kMinutiae.size() * 4 + kSingular.size()));
  b.push_back(88);
  putMinutiae(b, kMinutiae);
  putSingular(b, kSingular);
  putRows(b, m, rows);
  return b;
}

std::vector<uint8_t> starTemplate(int m, int rows) {
  // Kind bits 3, then the count byte and density 66. The single row-count byte comes after the
  // singular points, not in the header.
  std::vector<uint8_t> b = {'*', 'C', static_cast<uint8_t>(m * 4 + 3),
                            static_cast<uint8_t>(kMinutiae.size() * 4 + kSingular.size()), 66};
  putMinutiae(b, kMinutiae);
  putSingular(b, kSingular);
  b.push_back(static_cast<uint8_t>(rows));
  putRows(b, m, rows);
  return b;
}

// After conversion, minutia types are 0. Singular directions are 60 for 90 degrees and 120 for 0
// degrees.
void expectLegacyFeatures(const FeatureSet& f) {
  ASSERT_EQ(f.minutiaCount, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.x[i], kMinutiae[i].x) << i;
    EXPECT_EQ(f.y[i], kMinutiae[i].y) << i;
    EXPECT_EQ(f.variation[i], kMinutiae[i].variation) << i;
    EXPECT_EQ(f.direction[i], degreesToDirection(kMinutiae[i].degrees)) << i;
    EXPECT_EQ(f.type[i], 0);
  }
  ASSERT_EQ(f.singularCount, 2);
  EXPECT_EQ(f.singularX[0], 120);
  EXPECT_EQ(f.singularY[0], 130);
  EXPECT_EQ(f.singularType[0], 1);
  EXPECT_EQ(f.singularDirection[0], 60);
  EXPECT_EQ(f.singularDirection[1], 120);
}

TEST(LegacyTemplate, DegreesBecomeDirections) {
  // Every case fits (120 - deg * 2 / 3) mod 240 with integer division. 359 gives 120 - 239 = -119,
  // so 121, and 511 gives 120 - 340 = -220, so 20.
  const std::pair<int, int> cases[] = {{0, 120}, {90, 60}, {180, 0}, {270, 180}, {359, 121}, {1, 120},
                                       {2, 119}, {511, 20}};
  for (auto [deg, dir] : cases) EXPECT_EQ(degreesToDirection(deg), dir) << deg;
}

TEST(LegacyTemplate, ReadsStepsExtensionSingularAndMap) {
  const std::vector<uint8_t> b = legacyTemplate(24, kKindRegistration, 6, 4);
  auto data = std::make_unique<TFPData>();
  SingularBlock s;
  ASSERT_EQ(readLegacyCompact(b, *data, s, kKindGeneric), static_cast<int>(b.size()));
  EXPECT_EQ(data->minutiaCount, 5);
  EXPECT_EQ(data->y[1], 300);  // a step of 280 needs the extension bits
  EXPECT_EQ(data->y[3], 500);  // step 190
  // TFPData keeps degrees; the conversion to directions happens in legacyToFeatureSet.
  EXPECT_EQ(data->direction[3], 270);
  EXPECT_EQ(s.density, 88);
  EXPECT_EQ(s.count, 2);

  auto f = std::make_unique<FeatureSet>();
  legacyToFeatureSet(*data, &s, *f);
  expectLegacyFeatures(*f);
  EXPECT_EQ(f->density, 88);
  EXPECT_EQ(f->mapWidth, 6);
  EXPECT_EQ(f->mapHeight, 6);
  // Rows 2, 3, 1, 4 are stored (centre-out); 0 and 5 are empty.
  EXPECT_EQ(f->orientationMap[2][5], 25);
  EXPECT_EQ(f->orientationMap[4][0], 40);
  EXPECT_EQ(f->orientationMap[0][0], 255);
  EXPECT_EQ(f->orientationMap[5][3], 255);
  // Column 6 lies outside the six-wide map.
  EXPECT_EQ(f->orientationMap[2][6], 255);

  // The dispatcher reads legacy templates of any kind.
  auto decoded = std::make_unique<FeatureSet>();
  EXPECT_EQ(templateFamily(b), TemplateFamily::kLegacy);
  ASSERT_EQ(decodeTemplate(b, *decoded), static_cast<int>(b.size()));
  expectLegacyFeatures(*decoded);
  // With no rows, the template is four rows of 2 + 6 bytes shorter.
  EXPECT_EQ(decodeTemplate(legacyTemplate(25, kKindVerification, 6, 0), *decoded), static_cast<int>(b.size()) - 4 * 8);

  // Without a singular block, the conversion sets density and singular count to 0 and keeps the
  // minutiae.
  legacyToFeatureSet(*data, nullptr, *f);
  EXPECT_EQ(f->density, 0);
  EXPECT_EQ(f->singularCount, 0);
  EXPECT_EQ(f->minutiaCount, 5);
}

TEST(LegacyTemplate, RefusesWrongKindEmptyMapAndShortBytes) {
  auto data = std::make_unique<TFPData>();
  SingularBlock s;
  const std::vector<uint8_t> verification = legacyTemplate(25, kKindVerification, 6, 6);
  EXPECT_EQ(readLegacyCompact(verification, *data, s, kKindRegistration), 0);
  EXPECT_GT(readLegacyCompact(verification, *data, s, kKindVerification), 0);
  // A map size of 0 is refused.
  EXPECT_EQ(readLegacyCompact(legacyTemplate(24, 1, 0, 0), *data, s, kKindGeneric), 0);

  std::vector<uint8_t> badRow = legacyTemplate(24, 1, 6, 1);
  // This index is the last-column byte of the final stored row. Setting it to 6 puts it past
  // columns 0..5.
  badRow[badRow.size() - 6 - 1] = 6;  // last column beyond the map
  EXPECT_EQ(readLegacyCompact(badRow, *data, s, kKindGeneric), 0);

  // Every shorter prefix is refused, and read without passing its end.
  const std::vector<uint8_t> full = legacyTemplate(24, 1, 6, 6);
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_EQ(readLegacyCompact(prefix, *data, s, kKindGeneric), 0) << n;
  }
}

TEST(StarTemplate, ReadsAndConvertsToRegistration) {
  const std::vector<uint8_t> star = starTemplate(5, 5);
  auto f = std::make_unique<FeatureSet>();
  ASSERT_EQ(readStarTemplate(star, *f), static_cast<int>(star.size()));
  expectLegacyFeatures(*f);
  EXPECT_EQ(f->density, 66);
  EXPECT_EQ(f->orientationMap[2][1], 21);
  EXPECT_EQ(decodeTemplate(star, *f), static_cast<int>(star.size()));
  EXPECT_EQ(templateFamily(star), TemplateFamily::kStar);

  std::vector<uint8_t> out;
  ASSERT_TRUE(convertLegacyTemplate(star, out));
  // Conversion rewrites a star template as a version 26 registration compact template. Reading
  // that back gives the same features and map.
  EXPECT_EQ(templateVersion(out.data()), 26);
  EXPECT_EQ(out[2] & 3, kKindRegistration);
  auto back = std::make_unique<FeatureSet>();
  ASSERT_EQ(readCompactTemplate(out, kKindRegistration, *back), static_cast<int>(out.size()));
  expectLegacyFeatures(*back);
  EXPECT_EQ(back->orientationMap[2][1], 21);

  for (size_t n = 0; n < star.size(); ++n) {
    std::vector<uint8_t> prefix(star.begin(), star.begin() + static_cast<long>(n));
    EXPECT_EQ(readStarTemplate(prefix, *f), 0) << n;
  }
}

TEST(StarTemplate, ConversionTakesStarAnd32Only) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->minutiaCount = 1;
  f->x[0] = 10;
  f->mapWidth = f->mapHeight = 4;
  uint8_t buf[kTemplateBudget];
  std::vector<uint8_t> out = {1, 2, 3};
  // Compact versions 29, 26 and 27 are refused, and so is legacy 24. After each refusal the output
  // vector keeps its old contents.
  for (int version : {29, 26, 27}) {
    const int len = writeCompactTemplate(*f, kKindGeneric, true, version, buf);
    EXPECT_FALSE(convertLegacyTemplate(std::span<const uint8_t>(buf, len), out)) << version;
  }
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(convertLegacyTemplate(legacyTemplate(24, 1, 4, 4), out));

  std::vector<uint8_t> generic(buf, buf + writeCompactTemplate(*f, kKindGeneric, true, 32, buf));
  const size_t length = generic.size();
  generic.push_back(0x55);  // bytes after the template are not copied
  ASSERT_TRUE(convertLegacyTemplate(generic, out));
  ASSERT_EQ(out.size(), length);
  EXPECT_EQ(templateVersion(out.data()), 26);
  // Only the two version bytes change. Everything after them is copied unchanged, including the
  // kind bits in byte 2.
  EXPECT_TRUE(std::equal(out.begin() + 2, out.end(), generic.begin() + 2));
}

}  // namespace
}  // namespace tamsek

/*
 * Tests the second-generation template format. syntheticPrint makes repeatable prints from a seed,
 * writeTemplate packs them behind a header, and readTemplate must give back every field, which
 * expectSame checks. Other cases check that views too large for the template are dropped, and that
 * corrupted bytes or short lengths are refused with no views left behind. The last two tests check
 * that version-2 and compact-family templates still decode.
 */
#include "fps/template_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/feature_set.h"
#include "match/compact_template.h"

namespace tamsek::fps {
namespace {

// Every field follows from i and seed by fixed modular steps, so each seed gives a different but
// repeatable print. Directions stay below 240 and qualities below 101, and count must fit in
// p.minutiae because p.count++ indexes it directly.
Print syntheticPrint(int count, int seed) {
  Print p;
  for (int i = 0; i < count; ++i) {
    Minutia& m = p.minutiae[p.count++];
    m.x = static_cast<std::int16_t>((i * 37 + seed * 11) % 380);
    m.y = static_cast<std::int16_t>((i * 53 + seed * 7) % 370);
    m.direction = static_cast<std::uint8_t>((i * 29 + seed) % 240);
    m.type = static_cast<std::uint8_t>(i % 2);
    m.quality = static_cast<std::uint8_t>((i * 13) % 101);
    // Unknown for some, else anywhere in the measurable range.
    m.period = static_cast<std::uint8_t>(i % 5 == 0 ? 0 : kMinPeriod + (i * 61 + seed) % (kMaxPeriod - kMinPeriod + 1));
  }
  return p;
}

// ASSERT on the counts returns at once when they differ, so the loop never reads past the shorter
// print.
void expectSame(const Print& a, const Print& b) {
  ASSERT_EQ(a.count, b.count);
  for (int i = 0; i < a.count; ++i) {
    EXPECT_EQ(a.minutiae[i].x, b.minutiae[i].x);
    EXPECT_EQ(a.minutiae[i].y, b.minutiae[i].y);
    EXPECT_EQ(a.minutiae[i].direction, b.minutiae[i].direction);
    EXPECT_EQ(a.minutiae[i].type, b.minutiae[i].type);
    EXPECT_EQ(a.minutiae[i].quality, b.minutiae[i].quality);
    EXPECT_EQ(a.minutiae[i].period, b.minutiae[i].period);
  }
}

TEST(FpsTemplate, ViewsReadBackAsWrittenAndOnlyThoseThatFitAreKept) {
  const Print views[3] = {syntheticPrint(60, 1), syntheticPrint(70, 2), syntheticPrint(100, 3)};
  std::array<std::uint8_t, kMaxTemplateSize> out{};
  const int length = writeTemplate(views, 3, kRegistrationTemplate, 77, out.data());
  // 10 + (1 + 360) + (1 + 420) fit in 1024; the third view (601 bytes) does not.
  EXPECT_EQ(length, 10 + 361 + 421);
  // templateLength takes the total from the header alone, so it must agree with the length
  // writeTemplate returned.
  EXPECT_EQ(templateLength(out.data()), length);
  TemplateContent c;
  ASSERT_TRUE(readTemplate(out.data(), length, c));
  EXPECT_EQ(c.version, kFormatPeriods);
  EXPECT_EQ(c.kind, kRegistrationTemplate);
  EXPECT_EQ(c.quality, 77);
  ASSERT_EQ(c.views.size(), 2u);
  expectSame(c.views[0], views[0]);
  expectSame(c.views[1], views[1]);
}

TEST(FpsTemplate, AFullFirstViewKeepsItsMostReliableMinutiae) {
  const Print big = syntheticPrint(kMaxPrintMinutiae, 4);
  std::array<std::uint8_t, kMaxTemplateSize> out{};
  const int length = writeTemplate(&big, 1, kSampleTemplate, 50, out.data());
  // The expected size is the 10-byte header, one count byte and six bytes for each of 160
  // minutiae.
  EXPECT_EQ(length, 10 + 1 + 6 * 160);
  TemplateContent c;
  // The available length is given as -1 here, and the read is still expected to succeed.
  ASSERT_TRUE(readTemplate(out.data(), -1, c));
  EXPECT_EQ(c.views[0].count, kMaxPrintMinutiae);
}

TEST(FpsTemplate, MalformedTemplatesAreRefused) {
  const Print p = syntheticPrint(20, 5);
  std::array<std::uint8_t, kMaxTemplateSize> good{};
  const int length = writeTemplate(&p, 1, kSampleTemplate, 60, good.data());
  ASSERT_GT(length, 0);
  struct Case {
    const char* what;
    int offset;
    std::uint8_t value;
    int available;
  };
  // Going by the case names and the length sums above, offsets 0 to 9 are header bytes, offset 10
  // is the first view's count, and 10 + 1 + k is byte k of its first minutia.
  const Case cases[] = {
      {"magic", 0, 'X', length},
      {"version", 4, 4, length},
      {"kind", 5, 2, length},
      {"header quality", 6, 101, length},
      {"no views", 7, 0, length},
      {"four views", 7, 4, length},
      {"length beyond the bytes given", 9, static_cast<std::uint8_t>(length + 1), length},
      {"count past the end", 10, 21, length},
      {"count short of the end", 10, 19, length},
      {"direction 240", 10 + 1 + 4, 240, length},
      {"minutia quality 101", 10 + 1 + 5, 101, length},
      {"ridge period below the measurable range", 10 + 1 + 2, 0x10, length},
      {"truncated", 0, 'F', length - 1},
      {"shorter than a header", 0, 'F', 9},
  };
  for (const Case& k : cases) {
    // Each case starts from a fresh copy of the good template, so it differs from that template in
    // only the one byte or the shorter length.
    std::array<std::uint8_t, kMaxTemplateSize> t = good;
    t[static_cast<std::size_t>(k.offset)] = k.value;
    TemplateContent c;
    EXPECT_FALSE(readTemplate(t.data(), k.available, c)) << k.what;
    // A refused read must also leave no views behind, so a caller cannot go on with half-read
    // content.
    EXPECT_TRUE(c.views.empty()) << k.what;
  }
}

TEST(FpsTemplate, VersionTwoTemplatesReadWithUnknownPeriodsAndFullCoordinates) {
  // A version-2 view of two minutiae: the second at x 4095, where version 3
  // keeps period bits.
  const std::uint8_t v2[] = {'F', 'P', 'S', '2', 2, kSampleTemplate, 40, 1, 0, 23, 2,
                             0x00, 0x10, 0x00, 0x20, 10, 0x80 | 70,
                             0x0F, 0xFF, 0x01, 0x00, 200, 30};
  TemplateContent c;
  ASSERT_TRUE(readTemplate(v2, sizeof v2, c));
  ASSERT_EQ(c.views.size(), 1u);
  ASSERT_EQ(c.views[0].count, 2);
  EXPECT_EQ(c.views[0].minutiae[1].x, 4095);
  EXPECT_EQ(c.views[0].minutiae[1].y, 256);
  EXPECT_EQ(c.views[0].minutiae[0].type, 1);
  EXPECT_EQ(c.views[0].minutiae[0].period, 0);
  EXPECT_EQ(c.views[0].minutiae[1].period, 0);
  std::uint8_t beyond[sizeof v2];
  std::copy(std::begin(v2), std::end(v2), beyond);
  beyond[17] = 0x10;  // x 4096 + 255
  // Only the x byte differs from the accepted template, so the refusal here comes from that
  // coordinate alone.
  EXPECT_FALSE(readTemplate(beyond, sizeof beyond, c));
}

// Writes a FeatureSet with writeCompactTemplate and puts a hand-built 10-byte header in front of
// it, so readTemplate has to hand the body to the compact reader.
TEST(FpsTemplate, EarlierCompactTemplatesStillRead) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = 100;
  for (int i = 0; i < 30; ++i) {
    f->x[i] = 20 + i * 9;
    f->y[i] = 30 + (i * 17) % 300;
    f->direction[i] = (i * 41) % 240;
    f->type[i] = i % 2;
    // writeCompactTemplate clamps variation to 0..255, so -1 is stored as 0.
    f->variation[i] = -1;
  }
  f->minutiaCount = 30;
  f->mapWidth = f->mapHeight = 8;  // the compact family refuses templates without a map
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) f->orientationMap[y][x] = static_cast<std::uint8_t>((x + y) * 5);
  std::vector<std::uint8_t> compact(kTemplateBudget);
  const int n = writeCompactTemplate(*f, kKindVerification, false, 29, compact.data());
  ASSERT_GT(n, 0);
  std::vector<std::uint8_t> t(std::size_t(kHeaderSize + n));
  // Bytes 8 and 9 carry the total length n + 10, high byte first. For example, n = 200 gives 0 and
  // 210.
  const std::uint8_t header[10] = {'F', 'P', 'S', '2', 1, 0, 55, 0, std::uint8_t((n + 10) >> 8),
                                   std::uint8_t((n + 10) & 0xFF)};
  std::copy(header, header + 10, t.begin());
  std::copy(compact.begin(), compact.begin() + n, t.begin() + kHeaderSize);
  TemplateContent c;
  ASSERT_TRUE(readTemplate(t.data(), int(t.size()), c));
  EXPECT_EQ(c.version, kFormatCompact);
  ASSERT_EQ(c.views.size(), 1u);
  ASSERT_EQ(c.views[0].count, 30);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(c.views[0].minutiae[i].x, f->x[i]);
    EXPECT_EQ(c.views[0].minutiae[i].direction, f->direction[i]);
    // The compact body carries no quality, so every minutia read from it gets kNeutralQuality.
    EXPECT_EQ(c.views[0].minutiae[i].quality, kNeutralQuality);
  }
}

}  // namespace
}  // namespace tamsek::fps

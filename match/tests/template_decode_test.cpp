// Decoding dispatch, decoded length and fitting a template into a budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "match/compact_template.h"
#include "match/extended_template.h"
#include "match/template_decode.h"

namespace tamsek {
namespace {

// Minutiae are spread by stepping multiples modulo the image size; variation holds each minutia's
// index, so its identity survives decoding.
std::unique_ptr<FeatureSet> features(int minutiae, int mapSide) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = 120;
  f->minutiaCount = minutiae;
  for (int i = 0; i < minutiae; ++i) {
    f->x[i] = 50 + (i * 41) % 300;
    f->y[i] = 60 + (i * 67) % 320;
    f->direction[i] = (i * 11) % 240;
    f->variation[i] = i;
  }
  f->mapWidth = f->mapHeight = mapSide;
  for (int r = 0; r < mapSide; ++r)
    for (int c = 0; c < mapSide; ++c) f->orientationMap[r][c] = static_cast<uint8_t>((r * 13 + c * 29) % 120);
  return f;
}

// Returns exactly the written bytes of a registration template in the given version.
std::vector<uint8_t> compact(const FeatureSet& f, int version, bool withMap = true) {
  uint8_t buf[kTemplateBudget];
  return {buf, buf + writeCompactTemplate(f, kKindRegistration, withMap, version, buf)};
}

std::vector<uint8_t> extended(const FeatureSet& f, bool withMap = true) {
  std::vector<uint8_t> out(kExtendedTemplateMax);
  // Writes version 33, the extended form, then trims the buffer to the reported length.
  out.resize(static_cast<size_t>(writeExtendedTemplate(f, withMap, 33, out.data())));
  return out;
}

TEST(TemplateDecode, DispatchesOnTheHeader) {
  auto f = features(12, 8);
  auto back = std::make_unique<FeatureSet>();
  for (int version : {26, 27, 29, 32}) {
    std::vector<uint8_t> t = compact(*f, version);
    const int length = static_cast<int>(t.size());
    // decodeTemplate and templateLength must both report the template alone, without these three
    // bytes.
    t.insert(t.end(), {1, 2, 3});  // appended data is not part of the template
    EXPECT_EQ(templateFamily(t), TemplateFamily::kCompact);
    EXPECT_EQ(decodeTemplate(t, *back), length) << version;
    EXPECT_EQ(templateLength(t), length) << version;
    // The last minutia must decode back unchanged for every compact version.
    EXPECT_EQ(back->x[11], f->x[11]);
  }
  std::vector<uint8_t> t = extended(*f);
  EXPECT_EQ(templateFamily(t), TemplateFamily::kExtended);
  EXPECT_EQ(decodeTemplate(t, *back), static_cast<int>(t.size()));
  // The far corner of the 8 by 8 map must decode back unchanged through the extended form.
  EXPECT_EQ(back->orientationMap[7][7], f->orientationMap[7][7]);
  // Every version from 33 on is read as extended.
  t[0] = 0x80 + 63;
  EXPECT_EQ(templateLength(t), static_cast<int>(t.size()));

  // Version 25 falls into the legacy family.
  EXPECT_EQ(templateFamily(compact(*f, 25)), TemplateFamily::kLegacy);

  const std::vector<std::vector<uint8_t>> refused = {{}, {0x80}, {0x9D, 0xCB, 0, 0, 0, 0, 0}, {'*', 'D'},
                                                     {'*', 'C', 0, 0}};
  // Each refused input gives 0 from both decodeTemplate and templateLength.
  for (const auto& r : refused) {
    EXPECT_EQ(decodeTemplate(r, *back), 0);
    EXPECT_EQ(templateLength(r), 0);
  }
  EXPECT_STREQ(templateFamilyName(templateFamily(std::vector<uint8_t>{'*', 'C'})), "star");
}

TEST(FitTemplate, DropsTheMapThenOuterMinutiae) {
  auto f = features(58, 20);
  std::vector<uint8_t> t = compact(*f, 26);
  const std::vector<uint8_t> original = t;

  // A budget the template with map meets.
  std::vector<uint8_t> withMap = t;
  // With room to spare, the template is rewritten as version 33 with its map, and the vector is
  // resized to the returned length.
  const int big = fitTemplate(withMap, 2000);
  ASSERT_GT(big, 300);
  EXPECT_EQ(withMap.size(), static_cast<size_t>(big));
  EXPECT_EQ(templateVersion(withMap.data()), 33);
  // Bit 0x80 of byte 3 is set while the map is kept and clear once the map is dropped.
  EXPECT_TRUE(withMap[3] & 0x80);

  // 300 bytes: without map, 5 + 58 * 5 = 295.
  ASSERT_EQ(fitTemplate(t, 300), 295);
  EXPECT_EQ(t.size(), 295u);
  EXPECT_FALSE(t[3] & 0x80);
  auto back = std::make_unique<FeatureSet>();
  ASSERT_EQ(decodeTemplate(t, *back), 295);
  // Dropping the map keeps all 58 minutiae.
  EXPECT_EQ(back->minutiaCount, 58);

  // 200 bytes: (295 - 200) / 5 = 19 minutiae dropped, the farthest from the centre.
  t = original;
  ASSERT_EQ(fitTemplate(t, 200), 5 + 39 * 5);
  ASSERT_EQ(decodeTemplate(t, *back), 200);
  ASSERT_EQ(back->minutiaCount, 39);
  auto read = std::make_unique<FeatureSet>();
  decodeTemplate(original, *read);
  int64_t minX = 1 << 30, maxX = 0, minY = 1 << 30, maxY = 0, sx = 0, sy = 0;
  for (int i = 0; i < 58; ++i) {
    minX = std::min<int64_t>(minX, read->x[i]), maxX = std::max<int64_t>(maxX, read->x[i]);
    minY = std::min<int64_t>(minY, read->y[i]), maxY = std::max<int64_t>(maxY, read->y[i]);
    sx += read->x[i], sy += read->y[i];
  }
  // On each axis, the centre averages the bounding box's middle with the mean coordinate;
  // distances are measured from this point.
  const int64_t cx = ((minX + maxX) / 2 + sx / 58) / 2, cy = ((minY + maxY) / 2 + sy / 58) / 2;
  auto d2 = [&](int x, int y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
  std::vector<int64_t> all;
  for (int i = 0; i < 58; ++i) all.push_back(d2(read->x[i], read->y[i]));
  std::sort(all.begin(), all.end());
  // Every kept minutia must be no farther out than the 39th nearest of all 58.
  for (int i = 0; i < 39; ++i) EXPECT_LE(d2(back->x[i], back->y[i]), all[38]) << i;

  // 6 bytes leave no minutia: refused, bytes untouched.
  t = original;
  // 9 bytes hold the header but no minutia, so the fit fails and the input stays as it was.
  EXPECT_EQ(fitTemplate(t, 9), 0);
  EXPECT_EQ(t, original);
  // 10 bytes hold one minutia: 5 header bytes plus 5.
  EXPECT_EQ(fitTemplate(t, 10), 10);
  std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes that decode as no template give 0 and keep their size.
  EXPECT_EQ(fitTemplate(junk, 1000), 0);
  EXPECT_EQ(junk.size(), 8u);
}

TEST(FitTemplate, BubblePassesKeepTheOrderOfTheNearest) {
  // Centre x: ((10 + 90) / 2 + 310 / 5) / 2 = (50 + 62) / 2 = 56, y 50.
  // Distances from it: 46, 34, 4, 24, 14; two passes of the bubble sort give
  // [34, 4, 24, 14, 46] and then [4, 24, 14, 34, 46]: the first three are kept.
  auto f = features(5, 0);
  const int xs[] = {10, 90, 60, 80, 70};
  for (int i = 0; i < 5; ++i) {
    f->x[i] = xs[i];
    f->y[i] = 50;
    // variation records each minutia's original index, which is read back below.
    f->variation[i] = i;
  }
  // Two passes drop two minutiae, leaving the three at the front after the passes traced above.
  ASSERT_TRUE(dropOuterMinutiae(*f, 2));
  ASSERT_EQ(f->minutiaCount, 3);
  EXPECT_EQ(f->variation[0], 2);
  EXPECT_EQ(f->variation[1], 3);
  EXPECT_EQ(f->variation[2], 4);
  // Asking to drop all three remaining minutiae is refused.
  EXPECT_FALSE(dropOuterMinutiae(*f, 3));
}

}  // namespace
}  // namespace tamsek

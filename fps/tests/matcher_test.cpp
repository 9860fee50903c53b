#include "fps/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fps/gallery.h"
#include "fps/tests/real_prints.h"

namespace tamsek::fps::test {
namespace {

TEST(FpsRoot, IntegerRootIsTheFloorOfTheSquareRoot) {
  for (std::uint32_t v : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 99u, 100u, 65535u, 65536u, 1u << 30, 0xFFFFFFFFu}) {
    const std::uint64_t r = integerRoot(v);
    EXPECT_LE(r * r, v) << v;
    EXPECT_GT((r + 1) * (r + 1), v) << v;
  }
}

class FpsRealPrints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havePrints()) GTEST_SKIP() << "no shared prints in " << TAMSEK_DATA_DIR;
  }
  MatchWork work;
};

TEST_F(FpsRealPrints, ExtractionGivesReliabilityAndKeepsCoordinatesInTheImage) {
  const cli::GreyImage image = loadImage("101_1");
  const Print p = extractImage(image);
  ASSERT_GT(p.count, 10);
  int reliable = 0;
  for (int i = 0; i < p.count; ++i) {
    const Minutia& m = p.minutiae[i];
    EXPECT_GE(m.x, 0);
    EXPECT_LT(m.x, image.width);
    EXPECT_GE(m.y, 0);
    EXPECT_LT(m.y, image.height);
    EXPECT_LT(m.direction, 240);
    EXPECT_LE(m.quality, 100);
    reliable += m.quality >= 50;
  }
  EXPECT_GT(reliable, p.count / 2);  // a clear optical print
}

TEST_F(FpsRealPrints, RidgePeriodsAreMeasuredAtMostMinutiaeAndLieNearNinePixels) {
  // Ridges of these 500-dpi prints lie about 9 px apart (8 to 10 across the
  // finger); a period is unknown only where the flow is cut by the edge of
  // the print or by other minutiae.
  for (const char* name : {"101_1", "104_3", "108_5"}) {
    const Print p = extractImage(loadImage(name));
    std::vector<int> periods;
    for (int i = 0; i < p.count; ++i) {
      if (p.minutiae[i].period != 0) periods.push_back(p.minutiae[i].period);
    }
    EXPECT_GT(periods.size() * 4, std::size_t(p.count) * 3) << name;
    ASSERT_FALSE(periods.empty()) << name;
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    const int median = periods[periods.size() / 2];
    EXPECT_GE(median, 4 * 7) << name;
    EXPECT_LE(median, 4 * 11) << name;
  }
}

// FNV-1a over the bytes given, continuing from `h`.
std::uint64_t fnv(std::uint64_t h, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
  return h;
}

TEST_F(FpsRealPrints, TemplatesAndScoresAreTheRecordedOnesOnEveryPlatform) {
  // Templates of two fingers' prints and the scores of every pair of them,
  // reduced to one checksum. The algorithm is integer arithmetic on constant
  // tables, so the 32-bit Windows build must give these very bytes and
  // scores; a change of either is a change of the template format or of the
  // score scale that stored templates and host thresholds rely on.
  std::vector<PreparedTemplate> templates;
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char* finger : {"101", "102"}) {
    for (int impression = 1; impression <= 8; ++impression) {
      const Print p = extractNamed(std::string(finger) + "_" + std::to_string(impression));
      std::uint8_t bytes[kMaxTemplateSize] = {};
      const int length = writeTemplate(&p, 1, kSampleTemplate, 0, bytes);
      ASSERT_GT(length, 0);
      h = fnv(h, bytes, std::size_t(length));
      templates.push_back(prepared(p));
    }
  }
  std::string scores;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    for (std::size_t j = i + 1; j < templates.size(); ++j) {
      const int s = matchTemplates(templates[i], templates[j], work);
      const std::uint8_t b[4] = {std::uint8_t(s), std::uint8_t(s >> 8), std::uint8_t(s >> 16), std::uint8_t(s >> 24)};
      h = fnv(h, b, 4);
      scores += std::to_string(s) + " ";
    }
  }
  EXPECT_EQ(h, 0x7EA5B61B20B44A31ull) << "scores: " << scores;
}

TEST_F(FpsRealPrints, ScoresAreSymmetricAndSeparateFingers) {
  const char* names[] = {"101_1", "101_3", "102_1", "102_2", "103_1", "103_4"};
  std::vector<PreparedTemplate> t;
  for (const char* n : names) t.push_back(prepared(extractNamed(n)));
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (std::size_t j = 0; j < t.size(); ++j) {
      const int ij = matchTemplates(t[i], t[j], work), ji = matchTemplates(t[j], t[i], work);
      EXPECT_EQ(ij, ji) << names[i] << " " << names[j];
      const bool same = std::string(names[i]).substr(0, 3) == std::string(names[j]).substr(0, 3);
      if (same) EXPECT_GE(ij, kDefaultThreshold) << names[i] << " " << names[j];
      else EXPECT_LT(ij, kDefaultThreshold) << names[i] << " " << names[j];
    }
  }
}

TEST_F(FpsRealPrints, APrintTurnedByQuarterAndOddAnglesStillMatchesItself) {
  const cli::GreyImage image = loadImage("104_2");
  const PreparedTemplate original = prepared(extractImage(image));
  for (int degrees : {37, 90, 143, 180, 251, 270, 329}) {
    const PreparedTemplate turned = prepared(extractImage(rotated(image, degrees)));
    EXPECT_GE(matchTemplates(original, turned, work), kDefaultThreshold) << degrees << " degrees";
  }
}

TEST_F(FpsRealPrints, EnrollmentPutsTheMostCentralSampleFirstAndRefusesStrangers) {
  std::vector<Print> same = {extractNamed("105_1"), extractNamed("105_2"), extractNamed("105_3")};
  std::vector<int> order;
  ASSERT_EQ(orderEnrollment(same, kDefaultThreshold, work, order), 3);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2}));
  std::vector<Print> mixed = {same[0], same[1], extractNamed("106_1")};
  EXPECT_EQ(orderEnrollment(mixed, kDefaultThreshold, work, order), -1);
  EXPECT_TRUE(order.empty());
}

TEST_F(FpsRealPrints, IdentificationGivesTheSameAnswerOnAnyNumberOfThreads) {
  // 80 entries: every impression of every finger but the probe's own.
  Gallery gallery;
  for (int finger = 101; finger <= 110; ++finger) {
    for (int impression = 1; impression <= 8; ++impression) {
      if (finger == 107 && impression == 3) continue;
      const std::string name = std::to_string(finger) + "_" + std::to_string(impression);
      gallery.put(finger * 10 + impression, {}, prepared(extractNamed(name)));
    }
  }
  const PreparedTemplate probe = prepared(extractNamed("107_3"));
  const Identification one = gallery.identify(probe, kDefaultThreshold, 1);
  EXPECT_EQ(one.id / 10, 107);
  EXPECT_EQ(one.processed, 79);
  EXPECT_GE(one.score, kDefaultThreshold);
  for (int threads : {2, 3, 8}) {
    const Identification many = gallery.identify(probe, kDefaultThreshold, threads);
    EXPECT_EQ(many.id, one.id) << threads;
    EXPECT_EQ(many.score, one.score) << threads;
  }
  // A threshold above every score finds nothing.
  EXPECT_EQ(gallery.identify(probe, 100000, 2).id, 0);
}

}  // namespace
}  // namespace tamsek::fps::test

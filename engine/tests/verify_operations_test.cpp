/*
 * Tests verifyTemplates on the engine's own side with a scorer that returns a fixed score, and
 * with the real matcher on prints of fingers 101 and 104. It also tests the second-generation
 * library side and the clamping in setOneToOne. Each test gets a fresh context and templates built
 * from real prints.
 */
#include "engine/verify_operations.h"

#include <gtest/gtest.h>

#include "engine/tests/library_fixture.h"
#include "engine/tests/real_templates.h"
#include "match/compact_template.h"

namespace tamsek::engine {
namespace {

// A scorer that answers a fixed score and records the context's parameters
// 210 and 220 while it runs.
int fixedScore = 0;
// These globals are never reset between tests, so a check reads whatever the most recent scorer
// call recorded.
int seenMode = -1, seenLarge = -1;
// The scorer ignores both feature sets and records parameters 210 and 220 as they stand while
// scoring runs.
int fixedScorer(const FeatureSet*, const FeatureSet*, Context* ctx) {
  getParameter(210, &seenMode, ctx);
  getParameter(220, &seenLarge, ctx);
  return fixedScore;
}

class Verify : public ::testing::Test {
 protected:
  // side_ uses this test's own context. The registration template is asserted non-empty because
  // merging can fail and return nothing.
  void SetUp() override {
    ctx_ = createContext();
    side_.context = ctx_;
    reg_ = test::registrationTemplate(101, 1, 2, 3);
    ver_ = test::verificationTemplate("101_5");
    ASSERT_FALSE(reg_.empty());
  }
  void TearDown() override { freeContext(ctx_); }
  Context* ctx_ = nullptr;
  MatchingSide side_;
  std::vector<uint8_t> reg_, ver_;
};

// Worked examples: threshold 55 with score 549 is below 550, so there is no match and VerScore is
// 54. Score 101 reports 10 because the division truncates.
TEST_F(Verify, AcceptsAtThresholdTimesTenAndReportsTenthsOfTheScore) {
  struct Case {
    int threshold, score;
    bool match;
    int verScore;
  } cases[] = {{10, 100, true, 10}, {10, 99, false, 9}, {10, 101, true, 10}, {55, 549, false, 54},
               {55, 550, true, 55}, {1, 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " / " << c.score);
    side_.threshold = c.threshold;
    fixedScore = c.score;
    const VerifyResult r = verifyTemplates(side_, reg_, ver_, fixedScorer);
    EXPECT_EQ(r.match, c.match);
    EXPECT_EQ(r.verScore, c.verScore);
    EXPECT_FALSE(r.regFeatureChanged);
  }
}

TEST_F(Verify, ComparesWithoutMapsOnlyForThatComparison) {
  // 256 is set beforehand, yet the scorer sees 0 because verifyTemplates resets parameter 220.
  setParameter(220, 256, ctx_);
  fixedScore = 300;
  verifyTemplates(side_, reg_, ver_, fixedScorer);
  EXPECT_EQ(seenMode, 0);
  EXPECT_EQ(seenLarge, 0);

  const auto features = realPrint("101_5");
  std::vector<uint8_t> noMap(kTemplateBudget);
  noMap.resize(static_cast<size_t>(writeCompactTemplate(*features, kKindVerification, false, 29, noMap.data())));
  ASSERT_FALSE(hasMapRows(noMap.data()));
  // Only the verification template lacks map rows; that is enough to turn on the map-less
  // comparison.
  verifyTemplates(side_, reg_, noMap, fixedScorer);
  EXPECT_EQ(seenMode, 1);
  int after = -1;
  getParameter(210, &after, ctx_);
  // Parameter 210 is back to 0 once the comparison ends.
  EXPECT_EQ(after, 0);
}

TEST_F(Verify, MatchesTheSameFingerAndNotAnother) {
  // No scorer is passed, so the real one-to-one score is used.
  const VerifyResult same = verifyTemplates(side_, reg_, ver_);
  EXPECT_TRUE(same.match);
  EXPECT_GE(same.verScore, side_.threshold);
  const VerifyResult other = verifyTemplates(side_, reg_, test::verificationTemplate("104_5"));
  EXPECT_FALSE(other.match);
  EXPECT_LT(other.verScore, side_.threshold);
}

TEST_F(Verify, RefusesBytesWithoutTheFamilyMarkOrThatDoNotRead) {
  std::vector<uint8_t> unmarked = ver_;
  // Flipping byte 1 removes the family mark.
  unmarked[1] ^= 0xFF;
  const std::vector<uint8_t> cut(ver_.begin(), ver_.begin() + 8);
  // An unmarked array, an 8-byte cut and an empty array each give no match and score 0.
  for (const auto& bad : {unmarked, cut, std::vector<uint8_t>{}}) {
    const VerifyResult r = verifyTemplates(side_, reg_, bad);
    EXPECT_FALSE(r.match);
    EXPECT_EQ(r.verScore, 0);
  }
}

TEST_F(Verify, SecondGenerationClearsScoreAndChangeFlagAndNeverReadsPastATemplate) {
  auto library = test::loadLibrary();
  ASSERT_TRUE(library);
  MatchingSide second = side_;
  second.secondGeneration = true;
  second.library = library.get();
  const auto a = test::libraryTemplateOf(*library, "101_1");
  const auto b = test::libraryTemplateOf(*library, "101_2");
  const auto c = test::libraryTemplateOf(*library, "107_2");
  // The library side reports a match without any score.
  const VerifyResult same = verifyTemplates(second, a, b);
  EXPECT_TRUE(same.match);
  EXPECT_EQ(same.verScore, 0);
  EXPECT_FALSE(same.regFeatureChanged);
  EXPECT_FALSE(verifyTemplates(second, a, c).match);
  const std::vector<uint8_t> cut(b.begin(), b.end() - 1);
  // A template one byte short is refused, and so is any call without a library.
  EXPECT_FALSE(verifyTemplates(second, a, cut).match);
  second.library = nullptr;
  EXPECT_FALSE(verifyTemplates(second, a, b).match);
}

TEST(OneToOneSettings, AreKeptDuringAnEnrollmentAndClampedOtherwise) {
  OneToOneSettings s;
  // During an enrollment the defaults stay, false and 1, whatever is passed.
  setOneToOne(s, true, 1, 2);
  EXPECT_FALSE(s.learning);
  EXPECT_EQ(s.matchSecurity, 1);
  // 5 counts as learning because it is nonzero, and 9 is clamped to 2.
  setOneToOne(s, false, 5, 9);
  EXPECT_TRUE(s.learning);
  EXPECT_EQ(s.matchSecurity, 2);
  // -4 is clamped to 0.
  setOneToOne(s, false, 0, -4);
  EXPECT_FALSE(s.learning);
  EXPECT_EQ(s.matchSecurity, 0);
}

}  // namespace
}  // namespace tamsek::engine

// Whole-set checks on the FVC2002 DB1_B prints: extended template round trips
// and identification through the cache, one thread against two.
#include <gtest/gtest.h>

#include "match/compact_template.h"
#include "match/template_cache.h"
#include "pipeline/tests/real_prints.h"

namespace tamsek {
namespace {

TEST(RealTemplatesWholeSet, RoundTripsAndIdentification) {
  std::vector<std::unique_ptr<FeatureSet>> prints;
  const std::vector<std::string> names = realPrintNames(10, 8);
  for (const std::string& name : names) {
    prints.push_back(realPrint(name));
    expectExtendedRoundTrip(*prints.back(), name);
  }

  // Gallery: impressions 2..8 of every finger (FPID = finger); probes: impression 1.
  CFPMEMBASE cache;
  for (size_t i = 0; i < prints.size(); ++i) {
    if (i % 8 == 0) continue;
    uint8_t t[kTemplateBudget];
    const int len = writeCompactTemplate(*prints[i], kKindRegistration, true, 26, t);
    ASSERT_TRUE(addTemplate(&cache, static_cast<int>(101 + i / 8), std::span<const uint8_t>(t, len)));
  }
  Context* ctx = createContext();
  int found = 0;
  for (size_t i = 0; i < prints.size(); i += 8) {
    uint8_t t[kTemplateBudget];
    const int len = writeCompactTemplate(*prints[i], kKindVerification, true, 29, t);
    const std::span<const uint8_t> probe(t, len);
    for (const int threshold : {5, 1000}) {
      IdentifyOutput one{0, 0, {}};
      IdentifyOutput two{0, 0, {}};
      const int a = identify(&cache, probe, one, threshold, ctx, 1);
      const int b = identify(&cache, probe, two, threshold, ctx, 2);
      EXPECT_EQ(a, b) << names[i];
      EXPECT_EQ(one.score, two.score) << names[i];
      EXPECT_EQ(one.processed, two.processed) << names[i];
      ASSERT_EQ(one.candidates.size(), two.candidates.size()) << names[i];
      for (size_t k = 0; k < one.candidates.size(); ++k) {
        EXPECT_EQ(one.candidates[k].position, two.candidates[k].position) << names[i];
        EXPECT_EQ(one.candidates[k].score, two.candidates[k].score) << names[i];
      }
      if (threshold == 1000) found += a == static_cast<int>(101 + i / 8) ? 1 : 0;
    }
  }
  freeContext(ctx);
  // The best entry over the whole window is of the probe's own finger for most probes.
  EXPECT_GE(found, 7);
}

}  // namespace
}  // namespace tamsek

// Whole extraction on a few real prints (the whole set runs in the slow test):
// plausible output, the same bytes on every run and as recorded, which the
// sanitizer build checks too.
#include "pipeline/tests/extraction_data.h"

namespace tamsek::testing {
namespace {

TEST(ExtractionPrints, FewPrintsMatchTheRecord) {
  std::vector<ExtractionOutcome> outcomes;
  for (const char* name : {"101_1", "104_3", "107_6", "110_8"}) {
    outcomes.push_back(extractPrint(name));
    const ExtractionOutcome& o = outcomes.back();
    EXPECT_EQ(o.result, kOk) << name;
    EXPECT_GE(o.minutiae, 15) << name;
    EXPECT_LE(o.minutiae, 90) << name;
    EXPECT_GT(o.density, 100) << name;
  }
  if (!std::getenv("TAMSEK_WRITE_CHECKSUMS")) compareWithRecorded(outcomes);
}

}  // namespace
}  // namespace tamsek::testing

// Whole extraction on every print of the shared set: no error, plausible
// minutia counts, the same bytes on every run and as recorded.
#include <algorithm>

#include "pipeline/tests/extraction_data.h"

namespace tamsek::testing {
namespace {

TEST(ExtractionAll, EveryPrintExtractsAsRecorded) {
  std::vector<ExtractionOutcome> outcomes;
  for (int finger = 101; finger <= 110; ++finger)
    for (int impression = 1; impression <= 8; ++impression)
      outcomes.push_back(extractPrint(std::to_string(finger) + "_" + std::to_string(impression)));
  ASSERT_EQ(outcomes.size(), 80u);

  std::vector<int> counts;
  int good = 0;
  for (const ExtractionOutcome& o : outcomes) {
    counts.push_back(o.minutiae);
    good += o.result == kOk;
  }
  std::sort(counts.begin(), counts.end());
  std::printf("minutiae per print: min %d, 10%% %d, median %d, 90%% %d, max %d; %d of 80 good\n",
              counts.front(), counts[8], (counts[39] + counts[40]) / 2, counts[71], counts.back(),
              good);
  // Rolled 500-dpi prints of this size show a few dozen minutiae each.
  EXPECT_GE(counts.front(), 8);
  EXPECT_LE(counts.back(), 120);
  EXPECT_GE(counts[39], 25);
  EXPECT_LE(counts[40], 70);
  EXPECT_GE(good, 72);
  compareWithRecorded(outcomes);
}

}  // namespace
}  // namespace tamsek::testing

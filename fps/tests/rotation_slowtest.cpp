// Every whole-degree turn of a real print still matches the print as it was.
#include <gtest/gtest.h>

#include "fps/tests/real_prints.h"

namespace tamsek::fps::test {
namespace {

TEST(FpsRotation, APrintTurnedByEveryDegreeStillMatchesItself) {
  if (!havePrints()) GTEST_SKIP() << "no shared prints in " << TAMSEK_DATA_DIR;
  MatchWork work;
  for (const char* name : {"108_5"}) {
    const cli::GreyImage image = loadImage(name);
    const PreparedTemplate original = prepared(extractImage(image));
    int lowest = 1 << 30, lowestAngle = -1;
    for (int degrees = 0; degrees < 360; ++degrees) {
      const int s = matchTemplates(original, prepared(extractImage(rotated(image, degrees))), work);
      EXPECT_GE(s, kDefaultThreshold) << name << " turned by " << degrees << " degrees";
      if (s < lowest) {
        lowest = s;
        lowestAngle = degrees;
      }
    }
    std::printf("%s: lowest score %d at %d degrees\n", name, lowest, lowestAngle);
  }
}

}  // namespace
}  // namespace tamsek::fps::test

// Every image of the shared set through steps 1-9: no crash, plausible M and
// foreground, singular points inside the print.
#include "extract/tests/real_images.h"

namespace tamsek {
namespace {

TEST(RealImagesAll, EveryImageIsPlausible) {
  int good = 0, withCore = 0, total = 0;
  for (int finger = 101; finger <= 110; ++finger)
    for (int impression = 1; impression <= 8; ++impression) {
      const std::string name = std::to_string(finger) + "_" + std::to_string(impression);
      const RealImageOutcome o = checkRealImage(name);
      ++total;
      good += o.result == kOk;
      withCore += o.cores > 0;
      std::printf("%s: M %d foreground %.2f singular %d\n", name.c_str(), o.mean, o.foreground, o.singular);
    }
  EXPECT_EQ(total, 80);
  // Good optical captures: nearly all pass the default reject level.
  EXPECT_GE(good, 72);
  // Most prints show a core (arches show none).
  EXPECT_GE(withCore, 50);
}

}  // namespace
}  // namespace tamsek

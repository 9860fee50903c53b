// A few real prints through steps 1-9 (the whole set runs in the slow test).
#include "extract/tests/real_images.h"

namespace tamsek {
namespace {

TEST(RealImages, LoopPrintHasItsCoreWhereItIsSeen) {
  // 101_1: a loop whose core (the innermost ridge turn) lies at about
  // (166, 230); the print fills the middle of the frame.
  const RealImageOutcome o = checkRealImage("101_1");
  EXPECT_EQ(o.result, kOk);
  ASSERT_GE(o.cores, 1);
  EXPECT_NEAR(o.coreX, 166, 12);
  EXPECT_NEAR(o.coreY, 230, 12);
}

TEST(RealImages, OtherFingersPassThePlausibilityChecks) {
  for (const char* name : {"104_3", "110_8"}) {
    const RealImageOutcome o = checkRealImage(name);
    EXPECT_LT(o.mean, 120) << name;
  }
}

}  // namespace
}  // namespace tamsek

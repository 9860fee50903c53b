// Extended templates written from prints extracted from real images read back
// byte-exact (a few prints; the whole set is in real_templates_slowtest.cpp).
#include <gtest/gtest.h>

#include "pipeline/tests/real_prints.h"

namespace tamsek {
namespace {

TEST(RealTemplates, ExtendedRoundTripIsByteExact) {
  for (const char* name : {"101_1", "104_3", "107_6", "110_8"}) {
    auto f = realPrint(name);
    ASSERT_GT(f->minutiaCount, 0) << name;
    expectExtendedRoundTrip(*f, name);
  }
}

}  // namespace
}  // namespace tamsek

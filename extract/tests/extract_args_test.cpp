/*
 * Tests that extract rejects bad arguments in a fixed order, and that extractionSettings bounds
 * out-of-range parameters. Each call gets a fresh Fixture whose FeatureSet carries marker values,
 * so the test can see which fields a failed call wrote.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "extract/extract.h"

namespace tamsek {
namespace {

// The markers (minutiaCount 7, mapWidth 3, orientationMap[0][0] = 5) reveal writes; rows points
// into pixels, which stay owned by the fixture.
struct Fixture {
  Fixture(int w, int h) : pixels(static_cast<size_t>(w) * h, 128), rows(h) {
    for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * w;
    fs = std::make_unique<FeatureSet>();
    clearFeatureSet(*fs);
    fs->minutiaCount = 7;  // marks "untouched"
    fs->mapWidth = 3;
    fs->orientationMap[0][0] = 5;
  }
  std::vector<uint8_t> pixels;
  std::vector<uint8_t*> rows;
  std::unique_ptr<FeatureSet> fs;
};

// The context is checked first, even for a valid size. Resolution comes next: 20, 49 and 5001
// fail, and 10 x 10 at 20 dpi fails on resolution rather than size. Size is checked last: 15 or
// 2049 on either side fails, while 10 x 10 at 5000 dpi passes the resolution check and fails on
// size.
TEST(ExtractArguments, ChecksInOrderContextDpiSize) {
  // freeContext serves as the deleter, so the context is released when the test ends.
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  const struct { int w, h, dpi, rc; bool withContext; } cases[] = {
      {20, 20, 500, kNoContext, false}, {10, 10, 20, kBadResolution, true},
      {20, 20, 49, kBadResolution, true}, {20, 20, 5001, kBadResolution, true},
      {15, 16, 500, kBadImageSize, true}, {16, 2049, 500, kBadImageSize, true},
      {2049, 16, 500, kBadImageSize, true}, {10, 10, 5000, kBadImageSize, true},
  };
  for (const auto& c : cases) {
    Fixture f(c.w, c.h);
    const int rc = extract(c.w, c.h, f.rows.data(), c.dpi, f.fs.get(), c.withContext ? ctx.get() : nullptr);
    EXPECT_EQ(rc, c.rc) << c.w << "x" << c.h << " dpi " << c.dpi;
    // A failed check touches only the map cells.
    EXPECT_EQ(f.fs->minutiaCount, 7);
    EXPECT_EQ(f.fs->mapWidth, 3);
    // A failed call still resets the first map cell to 255.
    EXPECT_EQ(f.fs->orientationMap[0][0], 255);
  }
}

// Three parameters are set to 1 << 30. The derived settings are bounded: the orientation radius
// comes out at 400, passes and thinning iterations at their maxima, and the mean radius at 4.
TEST(ExtractArguments, SettingsBoundRadiiAndPasses) {
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  ASSERT_EQ(setParameter(10030, 1 << 30, ctx.get()), 0);
  ASSERT_EQ(setParameter(10012, 1 << 30, ctx.get()), 0);
  ASSERT_EQ(setParameter(10017, 1 << 30, ctx.get()), 0);
  const Context s = extractionSettings(*ctx, 300, 400);
  EXPECT_EQ(s.orientationRadius, 400);
  EXPECT_EQ(s.regularizePasses, kMaxRegularizePasses);
  EXPECT_EQ(s.thinningIterations, kMaxThinningIterations);
  EXPECT_EQ(s.meanRadius, 4);
}

}  // namespace
}  // namespace tamsek

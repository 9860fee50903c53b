// The driver through segmentation: step order, what each step leaves in the
// record and the working images, and the result from M.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "extract/extract.h"
#include "extract/orientation.h"
#include "extract/tests/grid.h"

namespace tamsek {
namespace {

using ContextPtr = std::unique_ptr<Context, int (*)(Context*)>;
// Wraps createContext with freeContext as deleter, so each test releases its own context.
ContextPtr newContext() { return ContextPtr(createContext(), freeContext); }

// Records each step number in call order, the last mean unreliability and whether any step passed
// an input copy. It also copies B row by row into one contiguous buffer at kStepForegroundShape,
// so tests can index it as y * width + x after the call.
struct Recorder : StageObserver {
  void stageDone(const StageView& v) override {
    steps.push_back(v.step);
    mean = v.meanUnreliability;
    hadCopy = hadCopy || v.inputCopy != nullptr;
    if (v.step == kStepForegroundShape) {
      b.assign(static_cast<size_t>(v.width) * v.height, 0);
      for (int y = 0; y < v.height; ++y)
        std::copy(v.b[y], v.b[y] + v.width, b.begin() + static_cast<size_t>(y) * v.width);
    }
  }
  std::vector<int> steps;
  std::vector<uint8_t> b;  // B after step 9
  int mean = -1;
  bool hadCopy = false;
};

// Horizontal stripes of period 9 inside an ellipse on a light background.
Grid printLike(int w, int h) {
  Grid g(w, h, 200);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Coordinates are doubled and centred, so the test keeps points with |x - w/2| and |y - h/2|
      // inside 0.7 of the half sides. Inside that ellipse rows alternate 4 dark (40) and 5 light
      // (210) in each period of 9.
      const int64_t dx = 2 * x - w, dy = 2 * y - h;
      if (dx * dx * 100 / (int64_t{w} * w) + dy * dy * 100 / (int64_t{h} * h) < 49)
        g.at(y, x) = static_cast<uint8_t>(y % 9 < 4 ? 40 : 210);
    }
  return g;
}

// A uniform image ends as kPoorImage after reporting steps 1..9 with mean unreliability 255. The
// stale singular count of 5 is reset, and the map is 64 / 16 by 48 / 16 with every cell 255. B is
// 0xff everywhere: background bit plus orientation 127.
TEST(ExtractStages, UniformImageIsPoor) {
  auto ctx = newContext();
  Grid g(64, 48, 128);
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->singularCount = 5;
  Recorder r;
  EXPECT_EQ(extractWithStages(64, 48, g.rows(), 500, f.get(), ctx.get(), &r), kPoorImage);
  ASSERT_GE(r.steps.size(), 9u);
  EXPECT_EQ(std::vector<int>(r.steps.begin(), r.steps.begin() + 9), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(r.mean, 255);
  EXPECT_EQ(f->singularCount, 0);
  EXPECT_EQ(f->mapWidth, 4);
  EXPECT_EQ(f->mapHeight, 3);
  for (int j = 0; j < kMaxMapSide; ++j)
    for (int i = 0; i < kMaxMapSide; ++i) ASSERT_EQ(f->orientationMap[j][i], 255);
  for (uint8_t v : r.b) ASSERT_EQ(v, 0xff);  // unmeasured and background everywhere
}

// Parameter 10019 controls step 1. With 1 the step runs and an input copy is reported; with 0 it
// is skipped. In both cases the recorded steps strictly increase.
TEST(ExtractStages, StepsRunInDriverOrder) {
  auto ctx = newContext();
  for (int patch : {1, 0}) {
    ASSERT_EQ(setParameter(10019, patch, ctx.get()), 0);
    Grid g = printLike(96, 80);
    auto f = std::make_unique<FeatureSet>();
    Recorder r;
    extractWithStages(96, 80, g.rows(), 500, f.get(), ctx.get(), &r);
    std::vector<int> firstNine;
    for (int s : r.steps)
      if (s <= kStepForegroundShape) firstNine.push_back(s);
    const std::vector<int> want =
        patch ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9} : std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(firstNine, want);
    EXPECT_EQ(r.hadCopy, patch == 1);
    for (size_t k = 1; k < r.steps.size(); ++k) EXPECT_LT(r.steps[k - 1], r.steps[k]);
  }
}

TEST(ExtractStages, StripedPrintIsMeasuredAndSegmented) {
  auto ctx = newContext();
  const int w = 240, h = 200;
  Grid g = printLike(w, h);
  auto f = std::make_unique<FeatureSet>();
  Recorder r;
  const int rc = extractWithStages(w, h, g.rows(), 500, f.get(), ctx.get(), &r);
  EXPECT_EQ(rc, kOk);
  // The map is 240 / 16 = 15 by 200 / 16 = 12 cells.
  EXPECT_LT(r.mean, 120);
  EXPECT_EQ(f->mapWidth, 15);
  EXPECT_EQ(f->mapHeight, 12);
  EXPECT_EQ(f->orientationMap[6][7], 0);   // horizontal ridges in the middle
  EXPECT_EQ(f->orientationMap[0][0], 255); // the empty corner fails validation
  EXPECT_EQ(f->singularCount, 0);
  auto bAt = [&](int y, int x) { return r.b[static_cast<size_t>(y) * w + x]; };
  EXPECT_EQ(bAt(h / 2, w / 2), 0);            // foreground, orientation 0
  EXPECT_TRUE(bAt(3, 3) & kBackgroundBit);     // corner outside the print
  EXPECT_TRUE(bAt(h - 4, w - 4) & kBackgroundBit);
}

// Codes 10035 and 10036 may only add foreground. Orientation bits must match the plain run, and no
// pixel that was foreground may become background; 10036 must add at least one pixel.
TEST(ExtractStages, GrowingAndFillingOnlyAddForeground) {
  const int w = 160, h = 144;
  std::vector<uint8_t> plain;
  {
    auto ctx = newContext();
    Grid g = printLike(w, h);
    auto f = std::make_unique<FeatureSet>();
    Recorder r;
    extractWithStages(w, h, g.rows(), 500, f.get(), ctx.get(), &r);
    plain = r.b;
  }
  for (int code : {10035, 10036}) {
    auto ctx = newContext();
    ASSERT_EQ(setParameter(code, 1, ctx.get()), 0);
    Grid g = printLike(w, h);
    auto f = std::make_unique<FeatureSet>();
    Recorder r;
    extractWithStages(w, h, g.rows(), 500, f.get(), ctx.get(), &r);
    int more = 0;
    for (size_t k = 0; k < plain.size(); ++k) {
      ASSERT_EQ(r.b[k] & 0x7f, plain[k] & 0x7f);
      if (!(plain[k] & 0x80)) {
        ASSERT_FALSE(r.b[k] & 0x80) << code << " at " << k;
      }
      more += (plain[k] & 0x80) && !(r.b[k] & 0x80);
    }
    if (code == 10036) {
      EXPECT_GT(more, 0);  // grown by 5 pixels around the print
    }
  }
}

// Diagonal stripes at the extreme sizes give a map of w / 16 by h / 16 cells, e.g. 2048 x 40 gives
// 128 x 2. Cells past the grid are checked only when the grid is smaller than kMaxMapSide.
TEST(ExtractStages, MapFillsToTheLargestGrid) {
  auto ctx = newContext();
  for (const auto& [w, h] : {std::pair{2048, 40}, {40, 2048}, {16, 16}}) {
    Grid g(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) g.at(y, x) = static_cast<uint8_t>((x + 2 * y) % 7 < 3 ? 30 : 220);
    auto f = std::make_unique<FeatureSet>();
    const int rc = extract(w, h, g.rows(), 500, f.get(), ctx.get());
    EXPECT_TRUE(rc == kOk || rc == kPoorImage);
    EXPECT_EQ(f->mapWidth, w / 16);
    EXPECT_EQ(f->mapHeight, h / 16);
    // Cells beyond the grid stay 255.
    if (w / 16 < kMaxMapSide) {
      EXPECT_EQ(f->orientationMap[0][w / 16], 255);
    }
    if (h / 16 < kMaxMapSide) {
      EXPECT_EQ(f->orientationMap[h / 16][0], 255);
    }
  }
}

// Each preset selected through code 1000 must still give kOk, a mean unreliability below 120 and a
// foreground centre pixel with orientation 0.
TEST(ExtractStages, PresetsWithSquaredDifferencesAndLargeRadiiRun) {
  for (int preset : {200, 400, 700, 900, 1000, 1100}) {
    auto ctx = newContext();
    ASSERT_EQ(setParameter(1000, preset, ctx.get()), 0);
    Grid g = printLike(200, 180);
    auto f = std::make_unique<FeatureSet>();
    Recorder r;
    const int rc = extractWithStages(200, 180, g.rows(), 500, f.get(), ctx.get(), &r);
    EXPECT_EQ(rc, kOk) << preset;
    EXPECT_LT(r.mean, 120) << preset;
    EXPECT_EQ(r.b[static_cast<size_t>(90) * 200 + 100], 0) << preset;
  }
}

}  // namespace
}  // namespace tamsek

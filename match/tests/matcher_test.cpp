#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "extract/context.h"
#include "extract/geometry.h"
#include "extract/tables.h"
#include "match/entry_points.h"
#include "match/matcher.h"
#include "match/work_area.h"

namespace tamsek {
namespace {

struct ContextDeleter {
  void operator()(Context* c) const { freeContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

ContextPtr newContext() { return ContextPtr(createContext()); }

std::unique_ptr<FeatureSet> emptySet() {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = 100;
  return f;
}

void addMinutia(FeatureSet& f, int x, int y, int direction, int variation = -1) {
  const int m = f.minutiaCount++;
  f.x[m] = x;
  f.y[m] = y;
  f.direction[m] = direction;
  f.variation[m] = variation;
}

// A plausible print: `n` minutiae spread over a 300 x 400 area, with an
// orientation map that follows a smooth field.
std::unique_ptr<FeatureSet> randomPrint(unsigned seed, int n = 40) {
  std::mt19937 rng(seed);
  auto f = emptySet();
  std::uniform_int_distribution<int> ux(20, 300), uy(20, 400), ud(0, 239), uv(40, 60);
  for (int i = 0; i < n; ++i) addMinutia(*f, ux(rng), uy(rng), ud(rng), uv(rng));
  f->mapWidth = 21;
  f->mapHeight = 27;
  for (int i = 0; i < f->mapHeight; ++i) {
    for (int j = 0; j < f->mapWidth; ++j) f->orientationMap[i][j] = (i * 3 + j * 2) % 120;
  }
  return f;
}

TEST(Matcher, IdenticalSetsGiveNoMoveAndAPositiveScore) {
  auto ctx = newContext();
  auto f = randomPrint(1);
  MatchResult r{};
  r.request = kRequestScore;
  const int code = compareFeatureSets(f.get(), f.get(), &r, ctx.get());
  EXPECT_EQ(code, kOk);
  EXPECT_GT(r.score, 47);
  EXPECT_EQ(r.rotation, 0);
  EXPECT_EQ(r.translationX, 0);
  EXPECT_EQ(r.translationY, 0);
}

}  // namespace
}  // namespace tamsek

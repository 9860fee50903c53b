// The central cut applied to whole captures and files before extraction.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "extract/central_cut.h"

namespace tamsek {
namespace {

TEST(CentralCut, KeepsSmallSidesWholeAndCentresLargeOnesWithTheHalfTruncated) {
  const struct {
    int width, height;
    ImageRegion expect;
  } cases[] = {
      {388, 374, {0, 0, 388, 374}},     // smaller: the whole image
      {512, 512, {0, 0, 512, 512}},     // exactly the side: nothing cut
      {513, 300, {0, 0, 512, 300}},     // one column more: the half of 1 is 0
      {1024, 515, {256, 1, 512, 512}},  // both sides cut, odd remainder truncated
      {16, 2048, {0, 768, 16, 512}},    // only the height cut
  };
  for (const auto& c : cases) {
    const ImageRegion r = centralCut(c.width, c.height);
    EXPECT_EQ(r.x, c.expect.x) << c.width << " x " << c.height;
    EXPECT_EQ(r.y, c.expect.y) << c.width << " x " << c.height;
    EXPECT_EQ(r.width, c.expect.width) << c.width << " x " << c.height;
    EXPECT_EQ(r.height, c.expect.height) << c.width << " x " << c.height;
  }
}

TEST(CentralCut, CopiesEveryPixelOfTheRegionFromItsPlaceInTheImage) {
  const int width = 530, height = 601;
  std::vector<std::uint8_t> image(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image[static_cast<size_t>(y) * width + x] = static_cast<std::uint8_t>(x * 7 + y * 13);

  const ImageRegion cut = centralCut(width, height);
  ASSERT_EQ(cut.x, 9);
  ASSERT_EQ(cut.y, 44);
  std::vector<std::uint8_t> out(static_cast<size_t>(cut.width) * cut.height, 0);
  std::vector<std::uint8_t*> rows;
  for (int y = 0; y < cut.height; ++y) rows.push_back(out.data() + static_cast<size_t>(y) * cut.width);
  copyRegion(image.data(), width, cut, rows.data());
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x)
      ASSERT_EQ(rows[y][x], static_cast<std::uint8_t>((x + cut.x) * 7 + (y + cut.y) * 13)) << x << "," << y;
}

}  // namespace
}  // namespace tamsek

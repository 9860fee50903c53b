/*
 * Checks the picture-import helpers: validRegion crops a GreyBitmap to a rectangle only when its
 * corners are non-negative and ordered, otherwise taking a centred window of the whole bitmap, and
 * loadPictureFile reads a picture with its width rounded up to a multiple of four. A PNG written
 * by the command-line tool's writer exercises that padding.
 */
#include "engine/picture_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/tamsek/image_io.h"

namespace tamsek::engine {
namespace {

TEST(AddBitmapRegion, UsesTheRectangleOnlyWhenItIsProper) {
  GreyBitmap source(600, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 600; ++x) source.row(y)[x] = static_cast<uint8_t>((x + 3 * y) % 251);
  struct Case {
    const char* what;
    int x1, y1, x2, y2;
    // fromX, fromY: the source pixel at the output's top-left.
    int width, height, fromX, fromY;
  } cases[] = {
      {"a proper rectangle", 10, 5, 30, 25, 20, 20, 10, 5},
      {"x1 = x2 takes the whole bitmap (centre 512 columns)", 10, 5, 10, 25, 512, 40, 44, 0},
      {"y1 > y2 takes the whole bitmap", 10, 25, 30, 5, 512, 40, 44, 0},
      {"a negative corner takes the whole bitmap", -1, 5, 30, 25, 512, 40, 44, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For 600 columns the fallback is 512 wide from (600 - 512) / 2 = 44, with all 40 rows.
    const GreyBitmap out = validRegion(source, c.x1, c.y1, c.x2, c.y2);
    ASSERT_EQ(out.width, c.width);
    ASSERT_EQ(out.height, c.height);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.at(x, y), source.at(c.fromX + x, c.fromY + y));
  }
  // A region reaching past the bitmap keeps its size; what lies outside is white.
  const GreyBitmap past = validRegion(source, 590, 30, 620, 50);
  // 620 - 590 by 50 - 30 gives 30 x 20, though only 10 columns and 10 rows lie in the source.
  ASSERT_EQ(past.width, 30);
  ASSERT_EQ(past.height, 20);
  EXPECT_EQ(past.at(0, 0), source.at(590, 30));
  // The far corner lies outside the source and reads white.
  EXPECT_EQ(past.at(29, 19), 255);
}

TEST(PictureFile, IsReadWithItsWidthRoundedUpToFourAndUnreadableFilesAreReported) {
  GreyBitmap picture;
  std::string error;
  ASSERT_TRUE(loadPictureFile(std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/101_1.tif", picture, error)) << error;
  EXPECT_EQ(picture.width, 388);
  EXPECT_EQ(picture.height, 374);

  const auto dir = std::filesystem::temp_directory_path() / "tamsek_picture_file";
  std::filesystem::create_directories(dir);
  const GreyBitmap odd(37, 5, 90);
  cli::writePng((dir / "odd.png").string(), odd.width, odd.height, 1, odd.pixels.data());
  ASSERT_TRUE(loadPictureFile((dir / "odd.png").string(), picture, error)) << error;
  // 37 columns round up to 40.
  EXPECT_EQ(picture.width, 40);
  EXPECT_EQ(picture.at(36, 4), 90);
  // The added columns are white.
  EXPECT_EQ(picture.at(37, 4), 255);

  std::ofstream(dir / "garbage.png") << "not a picture";
  EXPECT_FALSE(loadPictureFile((dir / "garbage.png").string(), picture, error));
  // Unreadable content returns false with an error text; a missing file also returns false.
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(loadPictureFile((dir / "missing.bmp").string(), picture, error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamsek::engine

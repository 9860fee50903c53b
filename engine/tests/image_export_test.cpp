/*
 * Checks the grey-image exporters. encodeBitmapFile's bytes are read back field by field, and
 * files from writeBitmapFile and writeJpegFile are opened by libjpeg-turbo's cjpeg and djpeg, run
 * through a shell pipe, with their verbose output searched. File tests use ImageExportFiles, which
 * gives each test its own temporary directory and removes it afterwards. On Windows the runner
 * reports no programs, so the tests that need them skip.
 */
#include "engine/image_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tamsek::engine {
namespace {

namespace fs = std::filesystem;

// A 37 x 23 gradient: odd width, so every bitmap row needs padding.
GreyBitmap gradient(int w = 37, int h = 23) {
  GreyBitmap image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.row(y)[x] = static_cast<uint8_t>((x * 7 + y * 11) & 0xFF);
  return image;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to uint32_t before the shift by 24, so the shift never reaches an
  // int's sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

#if defined(_WIN32)
// The independent readers are programs of the build machine; the Windows tree
// checks the files with its own reads only.
std::string run(const std::string&) { return {}; }
bool haveProgram(const std::string&) { return false; }
#else
std::string run(const std::string& command) {
  std::string output;
  // Standard error joins the pipe, so the verbose traces searched below are captured with the
  // rest.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  // An unopened pipe gives empty output, which haveProgram reads as not installed.
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// command -v prints the path only when the shell finds the program.
bool haveProgram(const std::string& name) { return run("command -v " + name).find(name) != std::string::npos; }
#endif

std::vector<uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

class ImageExportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed and test name keep each test's directory apart, so TearDown removes only its own
    // files.
    dir_ = fs::temp_directory_path() / ("tamsek_export_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(BitmapFile, IsAnEightBitPalettisedBitmapWithBottomUpPaddedRows) {
  const GreyBitmap image = gradient();
  const std::vector<uint8_t> file = encodeBitmapFile(image);
  const uint32_t stride = 40;  // 37 rounded up to a multiple of 4
  // 14-byte file header, 40-byte info header, 256 four-byte palette entries, then 23 rows of 40:
  // 1078 + 920 = 1998 bytes.
  ASSERT_EQ(file.size(), 14u + 40u + 1024u + stride * 23);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // Offsets 2 to 46 hold file size, pixel offset, header size, width, height, bit count,
  // compression (0: none) and colours used; the positive height means bottom-up rows.
  EXPECT_EQ(le32(file, 2), file.size());
  EXPECT_EQ(le32(file, 10), 14u + 40u + 1024u);
  EXPECT_EQ(le32(file, 14), 40u);
  EXPECT_EQ(le32(file, 18), 37u);
  EXPECT_EQ(le32(file, 22), 23u);
  EXPECT_EQ(file[28] | (file[29] << 8), 8);
  EXPECT_EQ(le32(file, 30), 0u);
  EXPECT_EQ(le32(file, 46), 256u);
  for (int i = 0; i < 256; ++i) {
    // Entry i is blue, green, red, reserved, so pixel value i shows grey level i.
    ASSERT_EQ(file[54 + 4 * i], i);
    ASSERT_EQ(file[54 + 4 * i + 1], i);
    ASSERT_EQ(file[54 + 4 * i + 2], i);
    ASSERT_EQ(file[54 + 4 * i + 3], 0);
  }
  const size_t pixels = 14 + 40 + 1024;
  for (int y = 0; y < image.height; ++y) {
    // Image row y lies at file row height - 1 - y: row 0 starts at 1078 + 22 * 40 = 1958.
    const size_t row = pixels + static_cast<size_t>(image.height - 1 - y) * stride;
    for (int x = 0; x < image.width; ++x) ASSERT_EQ(file[row + x], image.at(x, y)) << x << "," << y;
    // The three padding bytes after the 37 pixels are zero.
    for (uint32_t x = 37; x < stride; ++x) ASSERT_EQ(file[row + x], 0);
  }
}

TEST(BitmapFile, IsNotWrittenForAnEmptyImage) { EXPECT_TRUE(encodeBitmapFile(GreyBitmap{}).empty()); }

TEST_F(ImageExportFiles, WrittenBitmapIsReadByLibjpegsBitmapReaderAsEightBitColourMapped) {
  if (!haveProgram("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  const fs::path bmp = dir_ / "finger.bmp";
  ASSERT_TRUE(writeBitmapFile(bmp.string(), gradient()));
  const std::string trace = run("cjpeg -verbose -outfile /dev/null '" + bmp.string() + "'");
  EXPECT_NE(trace.find("37x23 8-bit colormapped BMP image"), std::string::npos) << trace;
}

TEST_F(ImageExportFiles, WrittenJpegIsABaselineThreeComponentImageOfTheRightSize) {
  if (!haveProgram("djpeg")) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
  const fs::path jpg = dir_ / "finger.jpg";
  const GreyBitmap image = gradient(64, 48);
  ASSERT_TRUE(writeJpegFile(jpg.string(), image));
  const std::vector<uint8_t> bytes = readAll(jpg);
  ASSERT_GT(bytes.size(), 4u);
  // Start of frame: baseline (0xFFC0), never progressive (0xFFC2).
  bool baseline = false, progressive = false;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    // 0xFFC0 marks a baseline start of frame.
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) baseline = true;
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) progressive = true;
  }
  EXPECT_TRUE(baseline);
  EXPECT_FALSE(progressive);

  const std::string trace = run("djpeg -verbose -verbose -outfile /dev/null '" + jpg.string() + "'");
  EXPECT_NE(trace.find("width=64, height=48, components=3"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("progressive"), std::string::npos) << trace;

  // Decoded as PPM: three equal channels close to the original grey.
  const fs::path ppm = dir_ / "finger.ppm";
  run("djpeg -pnm -outfile '" + ppm.string() + "' '" + jpg.string() + "'");
  const std::vector<uint8_t> decoded = readAll(ppm);
  const std::string header = "P6\n64 48\n255\n";
  ASSERT_EQ(decoded.size(), header.size() + 64u * 48u * 3u);
  ASSERT_EQ(std::string(decoded.begin(), decoded.begin() + static_cast<long>(header.size())), header);
  int worst = 0;
  for (size_t i = 0; i < 64u * 48u; ++i) {
    const uint8_t* p = decoded.data() + header.size() + 3 * i;
    // Summed channel differences of at most 2 keep each decoded pixel grey.
    EXPECT_LE(std::abs(p[0] - p[1]) + std::abs(p[1] - p[2]), 2) << i;
    worst = std::max(worst, std::abs(p[1] - image.pixels[i]));
  }
  // Green is compared with the source pixel; 24 bounds the worst error.
  EXPECT_LE(worst, 24);  // quality 90 on a sharp synthetic pattern
}

TEST_F(ImageExportFiles, WritersReportBlankNamesUnwritableFilesAndEmptyImages) {
  // Blank or empty names are refused before anything is written.
  EXPECT_FALSE(writeBitmapFile("  ", gradient()));
  EXPECT_FALSE(writeJpegFile("", gradient()));
  // A directory that does not exist is not created.
  EXPECT_FALSE(writeBitmapFile((dir_ / "missing" / "x.bmp").string(), gradient()));
  EXPECT_FALSE(writeJpegFile((dir_ / "missing" / "x.jpg").string(), gradient()));
  EXPECT_FALSE(writeJpegFile((dir_ / "empty.jpg").string(), GreyBitmap{}));
  // An empty image leaves no file behind.
  EXPECT_FALSE(fs::exists(dir_ / "empty.jpg"));
}

}  // namespace
}  // namespace tamsek::engine

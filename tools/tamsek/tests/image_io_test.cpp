// Image files in and pictures out: every format we read, exact PGM bytes,
// grey conversion of colour, and clear errors on bad files.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sensor/libs/vxfpcap/image_file.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/picture.h"
#include "tools/tamsek/tests/bmp_file.h"

namespace tamsek::cli {
namespace {

std::filesystem::path tempDir() {
  auto d = std::filesystem::temp_directory_path() / ("tamsek_imageio_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void appendBytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

GreyImage gradient(int w, int h) {
  GreyImage g(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.row(y)[x] = static_cast<uint8_t>((x * 13 + y * 7) & 255);
  return g;
}

std::string errorOf(const std::vector<uint8_t>& bytes) {
  try {
    decodeGreyImage(bytes.data(), bytes.size(), "input");
  } catch (const ImageError& e) {
    return e.what();
  }
  return "";
}

TEST(ImageIo, PgmHoldsExactlyTheBytes) {
  GreyImage g(3, 2);
  g.pixels = {0, 1, 127, 128, 254, 255};
  const auto dir = tempDir();
  writePgm((dir / "a.pgm").string(), g);
  const std::vector<uint8_t> want = {'P', '5', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n', 0, 1, 127, 128, 254, 255};
  EXPECT_EQ(fileBytes(dir / "a.pgm"), want);
  const GreyImage back = readGreyImage((dir / "a.pgm").string());
  // Comments in the header are allowed.
  const std::string commented = "P5 # made by hand\n3 # width\n2\n255\n";
  std::vector<uint8_t> bytes(commented.begin(), commented.end());
  bytes.insert(bytes.end(), g.pixels.begin(), g.pixels.end());
  EXPECT_EQ(decodeGreyImage(bytes.data(), bytes.size(), "c.pgm").pixels, g.pixels);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, g.pixels);
}

TEST(ImageIo, PngRoundTripAndColourToGrey) {
  const auto dir = tempDir();
  const GreyImage g = gradient(37, 21);
  writePng((dir / "g.png").string(), g);
  EXPECT_EQ(readGreyImage((dir / "g.png").string()).pixels, g.pixels);

  Picture p(4, 1, Rgb{90, 90, 90});
  p.set(1, 0, Rgb{255, 0, 0});
  p.set(2, 0, Rgb{0, 255, 0});
  p.set(3, 0, Rgb{0, 0, 255});
  p.writePng((dir / "c.png").string());
  const GreyImage c = readGreyImage((dir / "c.png").string());
  EXPECT_EQ(c.pixels, (std::vector<uint8_t>{90, 76, 149, 28}));
}

TEST(ImageIo, BmpAndJpeg) {
  // 24-bit colour BMP: grey pixels stay as they are.
  const GreyImage g = gradient(30, 17);
  std::vector<uint8_t> rgb;
  for (uint8_t v : g.pixels) rgb.insert(rgb.end(), {v, v, v});
  std::vector<uint8_t> bmp;
  ASSERT_TRUE(stbi_write_bmp_to_func(appendBytes, &bmp, 30, 17, 3, rgb.data()));
  const GreyImage fromBmp = decodeGreyImage(bmp.data(), bmp.size(), "g.bmp");
  EXPECT_EQ(fromBmp.pixels, g.pixels);

  // JPEG is lossy: a flat grey image comes back within a step or two.
  const std::vector<uint8_t> flat(40 * 24, 140);
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(stbi_write_jpg_to_func(appendBytes, &jpg, 40, 24, 1, flat.data(), 95));
  const GreyImage fromJpg = decodeGreyImage(jpg.data(), jpg.size(), "g.jpg");
  ASSERT_EQ(fromJpg.width, 40);
  ASSERT_EQ(fromJpg.height, 24);
  for (uint8_t v : fromJpg.pixels) ASSERT_NEAR(v, 140, 2);
}

TEST(ImageIo, TiffMatchesItsScanlines) {
  const std::string path = std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/101_1.tif";
  const GreyImage g = readGreyImage(path);
  ASSERT_EQ(g.width, 388);
  ASSERT_EQ(g.height, 374);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
  for (int y = 0; y < g.height; ++y) {
    ASSERT_EQ(TIFFReadScanline(t, line.data(), static_cast<uint32_t>(y), 0), 1);
    ASSERT_TRUE(std::equal(line.begin(), line.begin() + g.width, g.row(y))) << "row " << y;
  }
  TIFFClose(t);
}

TEST(ImageIo, BadFilesGiveClearErrors) {
  const std::string tiffPath = std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/101_1.tif";
  const std::vector<uint8_t> tiff = fileBytes(tiffPath);
  const auto dir = tempDir();
  writePng((dir / "g.png").string(), gradient(50, 40));
  const std::vector<uint8_t> png = fileBytes(dir / "g.png");

  const struct {
    std::vector<uint8_t> bytes;
    const char* expect;
  } cases[] = {
      {{}, "empty file"},
      {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "not a readable"},
      {std::vector<uint8_t>(tiff.begin(), tiff.begin() + 4), "TIFF"},
      {std::vector<uint8_t>(tiff.begin(), tiff.begin() + 2000), "TIFF"},
      {std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2), "image"},
      {{'P', '5', '\n', '9', '9', '9', '9', '9', ' ', '9', '9', '9', '9', '9', '\n', '2', '5', '5', '\n', 0}, "too large"},
      {{'P', '5', '\n', '4', ' ', '4', '\n', '2', '5', '5', '\n', 1, 2, 3}, "cut short"},
      {{'P', '5', ' ', '#', 'c', '\n', '2', ' ', '1', ' ', '0', '\n', 1, 2}, "maximum value"},
  };
  for (const auto& c : cases) {
    const std::string e = errorOf(c.bytes);
    EXPECT_NE(e.find(c.expect), std::string::npos) << c.expect << " / got: \"" << e << "\"";
    EXPECT_EQ(e.rfind("input", 0), 0u) << e;  // names the file
  }
  try {
    readGreyImage((dir / "missing.png").string());
    ADD_FAILURE() << "no error for a missing file";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos);
  }
}

// A part of a real print with an odd width, so that rows carry padding.
GreyImage printPart() {
  const GreyImage print = readGreyImage(std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/101_1.tif");
  GreyImage part(123, 77);
  for (int y = 0; y < part.height; ++y)
    for (int x = 0; x < part.width; ++x) part.row(y)[x] = print.row(y + 150)[x + 130];
  return part;
}

TEST(ImageIo, EveryBmpLayoutTheDecoderCanReadIsAccepted) {
  using testing::BmpLayout;
  const GreyImage part = printPart();
  const auto dir = tempDir();
  const struct {
    const char* name;
    BmpLayout layout;
  } cases[] = {
      {"info 8-bit", {}},
      {"core header", {.headerSize = 12}},
      {"OS/2 16-byte header", {.headerSize = 16}},
      {"OS/2 64-byte header", {.headerSize = 64}},
      {"v2 header", {.headerSize = 52}},
      {"v3 header", {.headerSize = 56}},
      {"v4 header", {.headerSize = 108}},
      {"v5 header", {.headerSize = 124}},
      {"top-down rows", {.topDown = true}},
      {"gap before the pixels", {.gap = 37}},
      {"short palette", {.coloursUsed = 200}},
      {"1 bit", {.bpp = 1}},
      {"4 bits", {.bpp = 4}},
      {"4 bits, core header", {.headerSize = 12, .bpp = 4}},
      {"16 bits 5-5-5", {.bpp = 16}},
      {"16 bits 5-6-5 fields", {.bpp = 16, .bitFields = true}},
      {"16 bits, gap", {.bpp = 16, .gap = 6}},
      {"24 bits", {.bpp = 24}},
      {"24 bits, v5 top-down", {.headerSize = 124, .bpp = 24, .topDown = true}},
      {"32 bits", {.bpp = 32}},
      {"32 bits fields", {.bpp = 32, .bitFields = true}},
      {"32 bits fields in a v5 header", {.headerSize = 124, .bpp = 32, .bitFields = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "layout.bmp";
    std::ofstream(path, std::ios::binary) << testing::makeBmp(part, c.layout);
    GreyImage read;
    try {
      read = readGreyImage(path.string());
    } catch (const ImageError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    ASSERT_EQ(read.width, part.width);
    ASSERT_EQ(read.height, part.height);
    const int tolerance = c.layout.bpp == 16 ? 8 : 0;  // five or six bits per colour
    int worst = 0;
    for (size_t i = 0; i < part.pixels.size(); ++i)
      worst = std::max(worst, std::abs(read.pixels[i] - testing::bmpExpected(part.pixels[i], c.layout)));
    EXPECT_LE(worst, tolerance);
  }
}

// Writes `bytes` to `path` and expects readGreyImage to refuse the file with
// a message that starts with the path and contains `expect`.
void expectRefused(const std::string& path, const std::string& bytes, const char* expect) {
  std::ofstream(path, std::ios::binary) << bytes;
  try {
    readGreyImage(path);
    ADD_FAILURE() << "accepted: " << expect;
  } catch (const ImageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(expect), std::string::npos) << e.what();
  }
}

TEST(ImageIo, ImagesCutShortAreRefusedNamingTheFile) {
  const GreyImage part = printPart();
  const std::string bmp = testing::makeBmp(part, {});
  const uint32_t offBits = 14 + 40 + 256 * 4;
  std::string rle = bmp;
  rle[30] = 1;  // run-length compression, which the decoder does not read
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(stbi_write_jpg_to_func(appendBytes, &jpg, part.width, part.height, 1, part.pixels.data(), 90));
  const std::string jpeg(jpg.begin(), jpg.end());
  const struct {
    std::string bytes;
    const char* expect;
  } cases[] = {
      {bmp.substr(0, offBits), "BMP cut short"},
      {bmp.substr(0, bmp.size() - 1), "BMP cut short"},
      {bmp.substr(0, 30), "BMP cut short"},
      {rle, "run-length"},
      {jpeg.substr(0, jpeg.size() / 2), "JPEG cut short"},
      {jpeg.substr(0, jpeg.size() - 2), "JPEG cut short"},
  };
  const auto path = (tempDir() / "cut.img").string();
  for (const auto& c : cases) expectRefused(path, c.bytes, c.expect);
  // The whole files read.
  EXPECT_EQ(decodeGreyImage(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size(), "b").pixels, part.pixels);
  EXPECT_EQ(decodeGreyImage(jpg.data(), jpg.size(), "j").width, part.width);
}

TEST(ImageIo, DamagedJpegsAreRefusedByBothReaders) {
  // Damage that a JPEG decoder may not survive: the scan naming Huffman
  // tables the file never defines (a file like this once aborted the
  // program inside a decoder's assertion), and a Huffman table whose code
  // counts add up to more codes than a table can hold. Both the tools' reader
  // and the virtual sensor's refuse them with a message; neither aborts.
  const GreyImage part = printPart();
  std::vector<uint8_t> jpg;
  ASSERT_TRUE(stbi_write_jpg_to_func(appendBytes, &jpg, part.width, part.height, 1, part.pixels.data(), 90));
  const std::string whole(jpg.begin(), jpg.end());
  const std::size_t scan = whole.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  std::string undefinedTables = whole;
  undefinedTables[scan + 6] = '\x11';  // table selectors of the one component: DC 1, AC 1
  const std::size_t table = whole.find("\xFF\xC4");
  ASSERT_NE(table, std::string::npos);
  std::string bogusTable = whole;
  bogusTable[table + 5] = '\xFF';  // codes of length 1 (after marker, length and class/id)
  const struct {
    std::string bytes;
    const char* expect;
  } cases[] = {
      {undefinedTables, "damaged JPEG"},
      {bogusTable, "damaged JPEG (Bogus Huffman table"},
  };
  const auto path = (tempDir() / "damaged.jpg").string();
  for (const auto& c : cases) {
    expectRefused(path, c.bytes, c.expect);
    vxfp::GreyImage sensorImage;
    std::string error;
    EXPECT_FALSE(vxfp::readGreyImage(path, sensorImage, error)) << c.expect;
    EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    EXPECT_TRUE(sensorImage.pixels.empty());
  }
  // The undamaged file reads through both, to the same pixels.
  std::ofstream(path, std::ios::binary) << whole;
  vxfp::GreyImage sensorImage;
  std::string error;
  ASSERT_TRUE(vxfp::readGreyImage(path, sensorImage, error)) << error;
  EXPECT_EQ(sensorImage.pixels, readGreyImage(path).pixels);
}

TEST(Picture, DrawsClippedShapes) {
  Picture p(20, 10);
  EXPECT_EQ(p.at(5, 5).r, 128);
  p.orientedSegment(10, 5, 0, 4, colours::kRed);  // orientation 0: horizontal
  for (int x = 6; x <= 14; ++x) EXPECT_EQ(p.at(x, 5).r, colours::kRed.r) << x;
  EXPECT_EQ(p.at(10, 4).r, 128);
  p.orientedSegment(3, 3, 60, 3, colours::kGreen);  // 60: vertical
  for (int y = 0; y <= 6; ++y) EXPECT_EQ(p.at(3, y).g, colours::kGreen.g) << y;
  // Partly or wholly outside: clipped, no writes out of bounds.
  p.line(-50, -50, 100, 100, colours::kBlue, 3);
  p.marker(19, 9, Marker::kCircle, colours::kWhite, 30);
  p.arrow(0, 0, 180, 500, colours::kYellow, 2);
  p.point(-3, -3, colours::kWhite, 2);
  EXPECT_EQ(p.at(9, 9).b, colours::kBlue.b);
  p.blend(0, 9, colours::kBlack, 128);
  EXPECT_EQ(p.at(0, 9).r, 64);
}

}  // namespace
}  // namespace tamsek::cli

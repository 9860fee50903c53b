// `tamsek extract IMAGE --stages DIR` as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/tamsek/tests/cli_run.h"
#include "tools/tamsek/image_io.h"
#include "tools/tamsek/picture.h"

namespace {

using tamsek::testing::CliRun;
// Standard error is merged so error messages can be searched; the successful runs below parse
// `out` as JSON, so they rely on nothing else being printed.
CliRun tamsek(const std::string& args) {
  return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kMerge);
}

// Only clears the path: the --stages folder is left for the program to create, and the colour test
// creates its own.
std::filesystem::path tempDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("tamsek_extract_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(d);
  return d;
}

// Reads at most n bytes and shrinks the string to what was read, so a short file gives a short
// string rather than trailing zero bytes.
std::string head(const std::filesystem::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

TEST(ExtractCli, StagesWritePicturesAndRawImages) {
  const std::string image = std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/101_1.tif";
  const auto dir = tempDir("stages");
  // The features file sits beside the stages folder in the per-process parent, not inside the
  // folder the program fills.
  const auto featuresFile = dir.parent_path() / "features.json";
  const CliRun run =
      tamsek("extract " + image + " --features " + featuresFile.string() + " --stages " + dir.string());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const auto summary = nlohmann::json::parse(run.out);
  EXPECT_EQ(summary["result"], 0);
  std::ifstream featuresIn(featuresFile);
  const auto j = nlohmann::json::parse(featuresIn);
  EXPECT_EQ(j["result"], 0);
  EXPECT_EQ(j["width"], 388);
  EXPECT_EQ(j["mapWidth"], 24);
  EXPECT_LT(j["meanUnreliability"].get<int>(), 120);
  EXPECT_GE(j["singular"].size(), 1u);
  for (const char* png : {"stretched.png", "blockmap.png", "unreliability.png", "foreground.png", "singular.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / png)) << png;
    const tamsek::cli::GreyImage g = tamsek::cli::readGreyImage((dir / png).string());
    EXPECT_EQ(g.width, 388) << png;
  }
  // A binary PGM header for 388 x 374 with 8-bit grey; the file size check allows exactly one byte
  // per pixel after it.
  const std::string pixels = "P5\n388 374\n255\n";
  for (const char* pgm : {"stretched.pgm", "unreliability.pgm", "orientation.pgm"}) {
    EXPECT_EQ(head(dir / pgm, pixels.size()), pixels) << pgm;
    EXPECT_EQ(std::filesystem::file_size(dir / pgm), pixels.size() + 388 * 374) << pgm;
  }
  // The block map is 24 x 23 cells; these 12 header bytes plus the final newline make 13, followed
  // by 24 * 23 = 552 cell bytes.
  EXPECT_EQ(head(dir / "blockmap.pgm", 12), "P5\n24 23\n255");
  EXPECT_EQ(std::filesystem::file_size(dir / "blockmap.pgm"), 13u + 24 * 23);
  // The block map file holds the cells of the record's map.
  const tamsek::cli::GreyImage map = tamsek::cli::readGreyImage((dir / "blockmap.pgm").string());
  // Each pixel must equal the features map cell at row y, column x.
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(map.row(y)[x], j["map"][y][x].get<int>()) << y << "," << x;
  // Orientation: background marked in bit 7 in the margins, the print foreground.
  const tamsek::cli::GreyImage b = tamsek::cli::readGreyImage((dir / "orientation.pgm").string());
  // Pixel (2, 2), near the corner, is background and has bit 7 set (at least 128); the pixel at
  // the first singular point lies on the print and stays below 128.
  EXPECT_GE(b.row(2)[2], 128);
  const auto& core = j["singular"][0];
  EXPECT_LT(b.row(core["y"].get<int>())[core["x"].get<int>()], 128);
  // Two runs give the same bytes.
  const auto dir2 = tempDir("again");
  ASSERT_EQ(tamsek("extract " + image + " --stages " + dir2.string()).exitCode, 0);
  for (const char* pgm : {"stretched.pgm", "blockmap.pgm", "unreliability.pgm", "orientation.pgm"}) {
    std::ifstream a(dir / pgm, std::ios::binary), c(dir2 / pgm, std::ios::binary);
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(c), {})) << pgm;
  }
}

TEST(ExtractCli, ColourImagesAndErrors) {
  const auto dir = tempDir("colour");
  std::filesystem::create_directories(dir);
  // A colour picture of a flat field: read as grey, extraction reports a poor image.
  tamsek::cli::Picture p(64, 48, tamsek::cli::Rgb{200, 120, 40});
  p.writePng((dir / "flat.png").string());
  CliRun run = tamsek("extract " + (dir / "flat.png").string());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // The exit code stays 0 for a poor image; the failure shows only in the result field, -103.
  EXPECT_EQ(nlohmann::json::parse(run.out)["result"], -103);

  run = tamsek("extract " + (dir / "missing.tif").string());
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("cannot open"), std::string::npos) << run.out;

  std::ofstream(dir / "junk.png") << "not an image at all";
  run = tamsek("extract " + (dir / "junk.png").string());
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("junk.png"), std::string::npos) << run.out;

  // Too small for extraction: a clear message, no pictures.
  tamsek::cli::Picture tiny(10, 10);
  tiny.writePng((dir / "tiny.png").string());
  run = tamsek("extract " + (dir / "tiny.png").string() + " --stages " + (dir / "st").string());
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("-102"), std::string::npos) << run.out;
}

}  // namespace

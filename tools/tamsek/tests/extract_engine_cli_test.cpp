// `tamsek extract` as the engine extracts (cut to 512, template version 29),
// its later stage files, and `tamsek show`.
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

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using tamsek::testing::CliRun;
// Standard error is merged into `out` so messages of failures can be searched.
CliRun tamsek(const std::string& args) {
  return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kMerge);
}

fs::path tempDir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tamsek_engine_extract_" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

json readJson(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in);
}

// The one print used by every test in this file.
const std::string kPrint = std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/101_1.tif";

TEST(EngineExtractCli, WritesTheVerificationTemplate) {
  const fs::path dir = tempDir("template");
  const CliRun run = tamsek("extract " + kPrint + " -o " + (dir / "t.bin").string());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const json j = json::parse(run.out);
  EXPECT_EQ(j["result"], 0);
  EXPECT_GT(j["minutiae"].get<int>(), 10);
  EXPECT_GE(j["singular"].get<int>(), 1);
  EXPECT_GT(j["density"].get<int>(), 0);
  // The summary's "length" must equal the bytes written to the template file.
  ASSERT_EQ(fs::file_size(dir / "t.bin"), j["length"].get<size_t>());

  const CliRun decoded = tamsek("template decode " + (dir / "t.bin").string());
  ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
  const json t = json::parse(decoded.out);
  // The engine's template is version 29 and kind 0, with the same density as the summary and a map
  // 24 columns wide.
  EXPECT_EQ(t["version"], 29);
  EXPECT_EQ(t["kind"], 0);
  EXPECT_EQ(t["density"], j["density"]);
  EXPECT_EQ(t["mapWidth"], 24);
  // A template holds at most 58 minutiae, so the decoded count is the extracted count capped at
  // 58.
  EXPECT_EQ(t["minutiae"].size(), std::min<size_t>(j["minutiae"].get<size_t>(), 58));

  // The same image gives the same bytes on every run.
  ASSERT_EQ(tamsek("extract " + kPrint + " -o " + (dir / "again.bin").string()).exitCode, 0);
  std::ifstream a(dir / "t.bin", std::ios::binary), b(dir / "again.bin", std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));
}

TEST(EngineExtractCli, LargeImagesAreCutToTheirCentre) {
  const fs::path dir = tempDir("large");
  const tamsek::cli::GreyImage print = tamsek::cli::readGreyImage(kPrint);
  // A white 600 x 560 canvas with the print placed 106 columns in and 93 rows down.
  tamsek::cli::GreyImage big(600, 560, 255);
  for (int y = 0; y < print.height; ++y)
    std::copy(print.row(y), print.row(y) + print.width, big.row(y + 93) + 106);
  tamsek::cli::writePgm((dir / "big.pgm").string(), big);
  const CliRun run =
      tamsek("extract " + (dir / "big.pgm").string() + " --features " + (dir / "f.json").string());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const json f = readJson(dir / "f.json");
  // The centre cut of 512 x 512 starts at x = (600 - 512) / 2 = 44 and y = (560 - 512) / 2 = 24,
  // so the print lies at 62..449 and 69..442 inside it, wholly within the cut; the map widens from
  // 24 to 32 columns with the wider image.
  EXPECT_EQ(f["width"], 512);
  EXPECT_EQ(f["height"], 512);
  EXPECT_EQ(f["offsetX"], 44);  // (600 - 512) / 2
  EXPECT_EQ(f["offsetY"], 24);
  EXPECT_EQ(f["mapWidth"], 32);
  // The summary's minutiae count equals the length of the features file's minutiae list.
  EXPECT_EQ(json::parse(run.out)["minutiae"], f["minutiae"].size());
}

TEST(EngineExtractCli, OptionsAreChecked) {
  // An unknown preset must be named in the message; an out-of-range --dpi must name the option and
  // its range.
  CliRun run = tamsek("extract " + kPrint + " --preset 250");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("preset 250"), std::string::npos) << run.out;
  run = tamsek("extract " + kPrint + " --dpi 20");  // outside what extraction takes
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("--dpi"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("50 to 5000"), std::string::npos) << run.out;
  // Preset 200 smooths the binary image again (step 12); extraction still succeeds.
  run = tamsek("extract " + kPrint + " --preset 200");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_GT(json::parse(run.out)["minutiae"].get<int>(), 10);
}

TEST(EngineExtractCli, LaterStagesAreWritten) {
  const fs::path dir = tempDir("stages");
  const CliRun run = tamsek("extract " + kPrint + " --stages " + dir.string());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::string header = "P5\n388 374\n255\n";
  // Each later stage file is a full 388 x 374 PGM, one byte per pixel after the header.
  for (const char* pgm : {"smoothed.pgm", "binary.pgm", "thinned.pgm", "repaired.pgm"}) {
    ASSERT_TRUE(fs::exists(dir / pgm)) << pgm;
    EXPECT_EQ(fs::file_size(dir / pgm), header.size() + 388 * 374) << pgm;
  }
  for (const char* png : {"binary.png", "thinned.png", "repaired.png"}) EXPECT_TRUE(fs::exists(dir / png)) << png;
  // Binary and skeleton images hold only black and white.
  const tamsek::cli::GreyImage skeleton = tamsek::cli::readGreyImage((dir / "repaired.pgm").string());
  int black = 0;
  // Every pixel must be 0 or 255, and more than 2000 black pixels show the skeleton is not empty.
  for (uint8_t v : skeleton.pixels) {
    ASSERT_TRUE(v == 0 || v == 255);
    black += v == 0;
  }
  EXPECT_GT(black, 2000);
  // detected.json: every minutia before compaction, rejected ones with their
  // negative codes; those kept are the ones reported.
  const json detected = readJson(dir / "detected.json");
  // A direction of zero or more marks a kept minutia; a negative one is a rejection code, which
  // must be one of the listed values.
  int kept = 0, rejected = 0;
  for (const json& m : detected["minutiae"]) {
    const int d = m["direction"];
    if (d >= 0) {
      ++kept;
    } else {
      ++rejected;
      EXPECT_TRUE(d == -20 || d == -666 || d == -15 || d == -45 || d == -25 || d == -1) << d;
    }
  }
  // The kept count must equal the summary's count, and at least one rejection must appear.
  EXPECT_EQ(kept, json::parse(run.out)["minutiae"].get<int>());
  EXPECT_GT(rejected, 0);
}

TEST(ShowCli, DrawsThePrintWithItsMinutiae) {
  const fs::path dir = tempDir("show");
  CliRun run = tamsek("show " + kPrint + " -o " + (dir / "p.png").string());
  ASSERT_EQ(run.exitCode, 0) << run.out;
  tamsek::cli::GreyImage picture = tamsek::cli::readGreyImage((dir / "p.png").string());
  // The default scale doubles both sides: 2 x 388 = 776 by 2 x 374 = 748.
  EXPECT_EQ(picture.width, 2 * 388);
  EXPECT_EQ(picture.height, 2 * 374);
  run = tamsek("show " + kPrint + " -o " + (dir / "part.png").string() + " --scale 3 --region 100,50,40,30");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  picture = tamsek::cli::readGreyImage((dir / "part.png").string());
  // --region 100,50,40,30 at scale 3 gives 40 * 3 = 120 by 30 * 3 = 90, so its third and fourth
  // numbers are width and height.
  EXPECT_EQ(picture.width, 120);
  EXPECT_EQ(picture.height, 90);
  EXPECT_NE(tamsek("show " + kPrint + " -o " + (dir / "x.png").string() + " --scale 9").exitCode, 0);
  EXPECT_NE(tamsek("show " + kPrint).exitCode, 0);  // -o is required
}

}  // namespace

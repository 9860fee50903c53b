// Matching on real prints: a turned and shifted copy of an FVC2002 image, and
// `tamsek match`, `tamsek enroll` and `tamsek eval` as a user runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/tamsek/tests/cli_run.h"
#include "extract/extract.h"
#include "core/tables.h"
#include "match/compact_template.h"
#include "match/entry_points.h"
#include "tools/tamsek/image_io.h"

namespace tamsek {
namespace {

namespace fs = std::filesystem;

const fs::path kPrints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";

using tamsek::testing::CliRun;
CliRun tamsekCli(const std::string& args) {
  return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kDiscard);
}

fs::path tempDir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tamsek_match_" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::unique_ptr<FeatureSet> extractGrey(cli::GreyImage image) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  std::vector<uint8_t*> rows = image.rows();
  const int rc = extract(image.width, image.height, rows.data(), 500, f.get(), ctx.get());
  EXPECT_TRUE(rc == kOk || rc == kPoorImage) << rc;
  return f;
}

// The image turned by `bins` (1.5-degree units, the direction sense: clockwise
// on screen) about its centre and shifted, bilinear, background white.
cli::GreyImage turnImage(const cli::GreyImage& in, int bins, int shiftX, int shiftY) {
  cli::GreyImage out(in.width, in.height, 255);
  const double a = bins * 1.5 * 3.14159265358979 / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double cx = in.width / 2.0, cy = in.height / 2.0;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      // Source of (x, y): turn back by -a.
      const double gx = x - shiftX - cx, gy = y - shiftY - cy;
      const double sx = cx + gx * c + gy * s, sy = cy - gx * s + gy * c;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= in.width || y0 + 1 >= in.height) continue;
      const double fx = sx - x0, fy = sy - y0;
      const double v = in.row(y0)[x0] * (1 - fx) * (1 - fy) + in.row(y0)[x0 + 1] * fx * (1 - fy) +
                       in.row(y0 + 1)[x0] * (1 - fx) * fy + in.row(y0 + 1)[x0 + 1] * fx * fy;
      out.row(y)[x] = static_cast<uint8_t>(v + 0.5);
    }
  }
  return out;
}

TEST(MatchRealPrints, TurnedAndShiftedPrintMatchesItsOriginal) {
  const cli::GreyImage original = cli::readGreyImage((kPrints / "101_1.tif").string());
  auto reference = extractGrey(original);
  ASSERT_GT(reference->minutiaCount, 10);
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  ASSERT_EQ(setParameter(20015, 0, ctx.get()), kOk);  // first pass only: its rotation is reported
  for (int bins : {20, -14}) {
    SCOPED_TRACE(bins);
    auto probe = extractGrey(turnImage(original, bins, 14, -9));
    MatchResult r{};
    // The probe must turn back by -bins onto the reference.
    EXPECT_EQ(compareFeatureSets(probe.get(), reference.get(), &r, ctx.get()), kOk);
    EXPECT_GT(r.score, 150);
    const int expected = (240 - bins) % 240;
    const int d = std::abs(r.rotation - expected);
    EXPECT_LE(std::min(d, 240 - d), 2) << "rotation " << r.rotation;
    // And the other way round: the original turns by +bins onto the copy.
    EXPECT_EQ(compareFeatureSets(reference.get(), probe.get(), &r, ctx.get()), kOk);
    const int back = std::abs(r.rotation - (bins + 240) % 240);
    EXPECT_LE(std::min(back, 240 - back), 2) << "rotation " << r.rotation;
  }
}

TEST(MatchRealPrints, TraceShowsEveryStageOfEveryPassAndTheSameOutcome) {
  const std::string a = (kPrints / "101_1.tif").string();
  const std::string c = (kPrints / "101_3.tif").string();
  const std::string other = (kPrints / "102_1.tif").string();

  // 101_1 against 101_3 lands in the band: two passes, the score their mean.
  const auto plain = nlohmann::json::parse(tamsekCli("match " + a + " " + c).out);
  CliRun traced = tamsekCli("match " + a + " " + c + " --trace");
  ASSERT_EQ(traced.exitCode, 0) << traced.out;
  auto j = nlohmann::json::parse(traced.out);
  for (const char* key : {"code", "score", "rotation", "translation"}) EXPECT_EQ(j[key], plain[key]) << key;
  ASSERT_EQ(j["passes"].size(), 2u) << j.dump();
  EXPECT_EQ(j["passes"][0]["probe"], "first");
  EXPECT_EQ(j["passes"][1]["probe"], "second");
  EXPECT_EQ((j["passes"][0]["scoring"]["score"].get<int>() + j["passes"][1]["scoring"]["score"].get<int>()) / 2,
            j["score"].get<int>());
  for (const auto& pass : j["passes"]) {
    EXPECT_TRUE(pass["stoppedAt"].is_null());
    EXPECT_EQ(pass["reached"], "scoring");
    EXPECT_GE(pass["pairVotes"]["candidates"].get<int>(), pass["translation"]["accepted"].get<int>());
    EXPECT_GE(pass["translation"]["accepted"].get<int>(), pass["confirmation"]["confirmed"].get<int>());
  }
  // The last pass run gives the result's rotation and translation.
  EXPECT_EQ(j["passes"][1]["rotation"]["rotation"], j["rotation"]);
  EXPECT_EQ(j["passes"][1]["translation"]["translation"], j["translation"]);

  // Another finger stops below the threshold; the table says where.
  j = nlohmann::json::parse(tamsekCli("match " + a + " " + other + " --trace --json").out);
  ASSERT_EQ(j["passes"].size(), 1u);
  EXPECT_FALSE(j["passes"][0]["stoppedAt"].is_null());
  EXPECT_FALSE(j["passes"][0].contains("scoring"));
  CliRun table = tamsekCli("match " + a + " " + other + " --trace --table");
  ASSERT_EQ(table.exitCode, 0);
  for (const char* text : {"pass 1: ", "pair votes", "rotation", "stopped", "below the threshold after",
                           "code -1, score 0"}) {
    EXPECT_NE(table.out.find(text), std::string::npos) << text << " in\n" << table.out;
  }
  EXPECT_NE(tamsekCli("match " + a + " " + other + " --trace --table --json").exitCode, 0);
}

TEST(MatchRealPrints, MatchEnrollAndEvalCommands) {
  const std::string a = (kPrints / "101_1.tif").string();
  const std::string b = (kPrints / "101_2.tif").string();
  const std::string c = (kPrints / "101_3.tif").string();
  const std::string other = (kPrints / "102_1.tif").string();

  CliRun same = tamsekCli("match " + a + " " + a);
  ASSERT_EQ(same.exitCode, 0) << same.out;
  auto j = nlohmann::json::parse(same.out);
  EXPECT_EQ(j["code"], 0);
  EXPECT_EQ(j["rotation"], 0);
  EXPECT_EQ(j["translation"], nlohmann::json::array({0, 0}));
  EXPECT_GT(j["score"].get<int>(), 47);
  j = nlohmann::json::parse(tamsekCli("match " + a + " " + other).out);
  EXPECT_EQ(j["code"], -1);

  const fs::path dir = tempDir("enroll");
  const std::string reg = (dir / "101.tpl").string();
  CliRun enroll = tamsekCli("enroll " + a + " " + b + " " + c + " -o " + reg);
  ASSERT_EQ(enroll.exitCode, 0) << enroll.out;
  j = nlohmann::json::parse(enroll.out);
  EXPECT_GE(j["code"].get<int>(), 0);
  EXPECT_GT(j["minutiae"].get<int>(), 5);
  // The registration template is kind 1, version 26, and matches a fourth capture.
  CliRun decoded = tamsekCli("template decode " + reg);
  ASSERT_EQ(decoded.exitCode, 0);
  j = nlohmann::json::parse(decoded.out);
  EXPECT_EQ(j["version"], 26);
  EXPECT_EQ(j["kind"], 1);
  j = nlohmann::json::parse(tamsekCli("match " + (kPrints / "101_4.tif").string() + " " + reg).out);
  EXPECT_EQ(j["code"], 0) << j.dump();
  CliRun refused = tamsekCli("enroll " + a + " " + b + " " + other + " -o " + (dir / "x.tpl").string());
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(refused.out)["code"], -1);
  EXPECT_FALSE(fs::exists(dir / "x.tpl"));

  // Eval over three fingers of three impressions each, as templates.
  const fs::path set = tempDir("eval");
  for (const char* finger : {"101", "102", "103"}) {
    for (int i = 1; i <= 3; ++i) {
      const std::string name = std::string(finger) + "_" + std::to_string(i);
      const std::string image = (kPrints / (name + ".tif")).string();
      fs::copy_file(image, set / (name + ".tif"));
    }
  }
  const std::string plot = (set / "det.svg").string();
  CliRun eval = tamsekCli("eval " + set.string() + " --plot " + plot);
  ASSERT_EQ(eval.exitCode, 0) << eval.out;
  j = nlohmann::json::parse(eval.out);
  EXPECT_EQ(j["genuine"], 9);
  EXPECT_EQ(j["impostor"], 3);
  EXPECT_LE(j["eer"].get<double>(), 0.5);
  EXPECT_GE(j["zerofmr"].get<double>(), j["fmr100"].get<double>());
  j = nlohmann::json::parse(tamsekCli("eval " + set.string() + " --protocol all").out);
  EXPECT_EQ(j["impostor"], 27);
  ASSERT_TRUE(fs::exists(plot));
  EXPECT_GT(fs::file_size(plot), 500u);
  // The PNG form carries its title and axis names as text: dark strokes above the
  // plot and left of it, where no line of the plot is drawn.
  const std::string png = (set / "det.png").string();
  ASSERT_EQ(tamsekCli("eval " + set.string() + " --plot " + png).exitCode, 0);
  const cli::GreyImage det = cli::readGreyImage(png);
  auto darkIn = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += det.pixels[static_cast<size_t>(y) * det.width + x] < 100;
    return n;
  };
  EXPECT_GT(darkIn(150, 0, 490, 50), 100);   // "DET, EER ..."
  EXPECT_GT(darkIn(0, 150, 30, 490), 100);   // "false non-match rate"
  EXPECT_EQ(darkIn(0, 0, 150, 50), 0);
  EXPECT_NE(tamsekCli("eval " + (dir / "none").string()).exitCode, 0);
}

}  // namespace
}  // namespace tamsek

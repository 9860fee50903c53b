// `tamsek eval` measures what the engine's verification does: the earlier
// impression is the first argument, and images go through the verification
// template before they are compared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/tamsek/tests/cli_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tamsek::testing::CliRun;

// Images are named finger_impression.tif, so 101_1 and 101_2 are two impressions of one finger and
// form a genuine pair.
const fs::path kPrints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";

CliRun tamsekCli(const std::string& args) {
  return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kDiscard);
}

// Removing first gives each test an empty folder even if an earlier run of the same process id
// left files there.
fs::path tempDir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tamsek_eval_" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// On a nonzero exit the failure is recorded and an empty object is returned, so the test goes on
// instead of json::parse throwing on an error message.
json runJson(const std::string& args) {
  const CliRun r = tamsekCli(args);
  EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.out;
  return r.exitCode == 0 ? json::parse(r.out) : json::object();
}

// 101_1 and 101_2 score differently in the two orders: the matcher runs its
// reverse pass only in a band of first scores.
TEST(EvalCli, ComparesTheEarlierImpressionFirstAsTheEngineVerifies) {
  // Each print is copied as an image and also extracted to a template, so eval can be checked on
  // image input and on template input against the same scores.
  const fs::path images = tempDir("images");
  const fs::path templates = tempDir("templates");
  for (const char* name : {"101_1", "101_2"}) {
    fs::copy_file(kPrints / (std::string(name) + ".tif"), images / (std::string(name) + ".tif"));
    ASSERT_EQ(tamsekCli("extract " + (kPrints / (std::string(name) + ".tif")).string() + " -o " +
                        (templates / (std::string(name) + ".tpl")).string())
                  .exitCode,
              0);
  }
  const std::string t1 = (templates / "101_1.tpl").string(), t2 = (templates / "101_2.tpl").string();
  // The two scores must differ, or the order checks below could not tell which order eval used.
  const int earlierFirst = runJson("match " + t1 + " " + t2)["score"];
  const int laterFirst = runJson("match " + t2 + " " + t1)["score"];
  ASSERT_NE(earlierFirst, laterFirst);

  // The default is the engine's order, on the images' verification templates.
  json j = runJson("eval " + images.string() + " --details 1");
  EXPECT_EQ(j["order"], "registered-first");
  EXPECT_EQ(j["input"], "templates");
  EXPECT_EQ(j["genuine"], 1);
  // One finger with two impressions gives one genuine pair; --details 1 lists the lowest genuine
  // pair as [first, second, score], and the score must equal the earlier-first match, so eval's
  // image path yields the same templates as extract.
  EXPECT_EQ(j["lowestGenuine"], json::array({json::array({"101_1.tif", "101_2.tif", earlierFirst})}));

  j = runJson("eval " + images.string() + " --details 1 --order probe-first");
  EXPECT_EQ(j["order"], "probe-first");
  // probe-first swaps both the file names and the score.
  EXPECT_EQ(j["lowestGenuine"], json::array({json::array({"101_2.tif", "101_1.tif", laterFirst})}));

  // Both side by side; templates given as input are used as they are.
  j = runJson("eval " + templates.string() + " --details 1 --order both");
  EXPECT_EQ(j["order"], "both");
  EXPECT_EQ(j["registeredFirst"]["lowestGenuine"][0][2], earlierFirst);
  EXPECT_EQ(j["probeFirst"]["lowestGenuine"][0][2], laterFirst);
}

TEST(EvalCli, BothOrdersDrawTwoCurvesAndThreadsDoNotChangeTheFigures) {
  const fs::path set = tempDir("set");
  for (const char* finger : {"101", "102", "103"}) {
    for (int i = 1; i <= 3; ++i) {
      const std::string name = std::string(finger) + "_" + std::to_string(i) + ".tif";
      fs::copy_file(kPrints / name, set / name);
    }
  }
  // The same set is run with one and with three threads; the whole output must be byte-identical,
  // so threading may change neither the figures nor the order in which pairs are listed.
  const CliRun one = tamsekCli("eval " + set.string() + " --order both --protocol all --details 5 --threads 1");
  const CliRun three = tamsekCli("eval " + set.string() + " --order both --protocol all --details 5 --threads 3");
  ASSERT_EQ(one.exitCode, 0) << one.out;
  EXPECT_EQ(one.out, three.out);
  const json j = json::parse(one.out);
  // With 3 fingers x 3 impressions, each finger gives 3 genuine pairs (9 in all), and with
  // --protocol all each of the 3 finger pairs gives 3 x 3 impostor pairs (27 in all).
  EXPECT_EQ(j["genuine"], 9);
  EXPECT_EQ(j["impostor"], 27);
  EXPECT_TRUE(j["registeredFirst"].contains("eer"));
  EXPECT_TRUE(j["probeFirst"].contains("eer"));

  const fs::path plot = set / "det.svg";
  ASSERT_EQ(tamsekCli("eval " + set.string() + " --order both --plot " + plot.string()).exitCode, 0);
  std::ifstream in(plot);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t curves = 0;
  // Counts each "<polyline" by searching again from one past the last hit; one curve per order,
  // each with its own EER label.
  for (size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++curves;
  EXPECT_EQ(curves, 2u);
  EXPECT_NE(svg.find("registered-first, EER"), std::string::npos);
  EXPECT_NE(svg.find("probe-first, EER"), std::string::npos);
}

}  // namespace

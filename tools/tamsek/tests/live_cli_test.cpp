// `tamsek live` and `tamsek template to-string / from-string`, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tamsek/tests/cli_run.h"

namespace {

namespace fs = std::filesystem;
using tamsek::testing::runTamsek;
using tamsek::testing::Stderr;

fs::path freshFolder(const std::string& tag) {
  const fs::path d = fs::temp_directory_path() / ("tamsek_" + tag + "_" + std::to_string(std::random_device{}()));
  fs::create_directories(d);
  return d;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(TamsekLive, EnrollsEachFingerThenIdentifiesItsOtherCapturesAndEndsWithASummary) {
  const fs::path prints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
  if (!fs::exists(prints / "101_1.tif")) GTEST_SKIP() << "shared prints not found";
  const fs::path dir = freshFolder("live");
  for (const char* name : {"101_1", "101_2", "101_3", "101_8", "102_1", "102_2", "102_3", "102_4"})
    fs::create_symlink(prints / (std::string(name) + ".tif"), dir / (std::string(name) + ".tif"));

  const auto run = runTamsek("live --images " + dir.string() + " --identify --timeout 600", Stderr::kDiscard);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::vector<nlohmann::json> lines = jsonLines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front()["event"], "InitEngine");
  EXPECT_EQ(lines.front()["result"], 0);

  int enrolls = 0, captures = 0;
  for (const auto& line : lines) {
    if (line["event"] == "OnEnroll") {
      ++enrolls;
      EXPECT_TRUE(line["result"].get<bool>()) << line.dump();
      EXPECT_FALSE(line["template"].get<std::string>().empty());
    }
    if (line["event"] == "OnCapture") {
      ++captures;
      ASSERT_TRUE(line.contains("identification")) << line.dump();
      EXPECT_EQ(line["identified_finger"], line["finger"]) << line.dump();
      EXPECT_EQ(line["fpid"], line["identification"][0]) << line.dump();
      EXPECT_GE(line["score"].get<int>(), 10) << line.dump();
    }
  }
  EXPECT_EQ(enrolls, 2);
  EXPECT_EQ(captures, 2);
  const nlohmann::json& summary = lines.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["images"], 8);
  EXPECT_EQ(summary["enrolled"], 2);
  EXPECT_EQ(summary["identified_right"], 2);
  EXPECT_TRUE(summary["failure"].is_null());
  fs::remove_all(dir);
}

TEST(TamsekLive, RetriesEnrollAFingerFromItsNextCapturesWhenTheFirstDoNotMerge) {
  const fs::path prints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
  if (!fs::exists(prints / "101_1.tif")) GTEST_SKIP() << "shared prints not found";
  // Finger 200's first three captures are of three different fingers; the
  // next three are of one finger, and the last is a later print of it.
  const fs::path dir = freshFolder("live_retry");
  const char* sources[] = {"101_1", "102_1", "103_1", "101_1", "101_2", "101_3", "101_8"};
  for (int i = 0; i < 7; ++i)
    fs::create_symlink(prints / (std::string(sources[i]) + ".tif"), dir / ("200_" + std::to_string(i + 1) + ".tif"));

  const auto once = runTamsek("live --images " + dir.string() + " --identify --timeout 600", Stderr::kDiscard);
  EXPECT_EQ(jsonLines(once.out).back()["enrolled"], 0) << once.out;

  const auto retried =
      runTamsek("live --images " + dir.string() + " --identify --retries 1 --timeout 600", Stderr::kDiscard);
  EXPECT_EQ(retried.exitCode, 0) << retried.out;
  const std::vector<nlohmann::json> lines = jsonLines(retried.out);
  int failedEnrolls = 0, captures = 0;
  for (const auto& line : lines) {
    if (line["event"] == "OnEnroll" && !line["result"].get<bool>()) ++failedEnrolls;
    if (line["event"] == "OnCapture") {
      ++captures;
      EXPECT_EQ(line["image"], "200_7.tif") << "only the capture after the enrolling ones";
      EXPECT_EQ(line["identified_finger"], "200") << line.dump();
    }
  }
  EXPECT_EQ(failedEnrolls, 1);
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(lines.back()["enrolled"], 1);
  EXPECT_EQ(lines.back()["identified_right"], 1);
  EXPECT_NE(runTamsek("live --images " + dir.string() + " --retries 9", Stderr::kDiscard).exitCode, 0) << "--retries is 0..8";
  fs::remove_all(dir);
}

TEST(TamsekLive, WithoutIdentifyLaterCapturesDeliverTheirTemplates) {
  const fs::path prints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
  if (!fs::exists(prints / "101_1.tif")) GTEST_SKIP() << "shared prints not found";
  const fs::path dir = freshFolder("live_plain");
  for (const char* name : {"101_1", "101_8"})
    fs::create_symlink(prints / (std::string(name) + ".tif"), dir / (std::string(name) + ".tif"));
  const auto run = runTamsek("live --images " + dir.string() + " --enroll-count 1 --timeout 600", Stderr::kDiscard);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  int captures = 0;
  for (const auto& line : jsonLines(run.out)) {
    if (line["event"] != "OnCapture") continue;
    ++captures;
    EXPECT_FALSE(line.contains("identification")) << line.dump();
    EXPECT_FALSE(line["template"].get<std::string>().empty()) << line.dump();
  }
  EXPECT_EQ(captures, 1);
  fs::remove_all(dir);
}

TEST(TamsekLive, AFolderWithoutImagesIsRefused) {
  const fs::path dir = freshFolder("live_empty");
  const auto run = runTamsek("live --images " + dir.string(), Stderr::kMerge);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("no images"), std::string::npos) << run.out;
  fs::remove_all(dir);
}

TEST(TamsekTemplateText, ToStringAndFromStringRoundTripAndHonourTheHexadecimalRule) {
  const fs::path dir = freshFolder("tpltext");
  const fs::path file = dir / "t.bin";
  std::ofstream(file, std::ios::binary) << std::string("\xCA\x9A\x01", 3);
  const auto text = runTamsek("template to-string " + file.string(), Stderr::kDiscard);
  ASSERT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.out, "ypoB\n");

  const auto back = runTamsek("template from-string ypoB -o " + (dir / "b.bin").string(), Stderr::kDiscard);
  ASSERT_EQ(back.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(back.out)["read_as"], "base64");
  std::ifstream in(dir / "b.bin", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xCA\x9A\x01", 3));

  const auto hex = runTamsek("template from-string CA9A -o " + (dir / "h.bin").string(), Stderr::kDiscard);
  ASSERT_EQ(hex.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(hex.out)["read_as"], "hexadecimal");
  EXPECT_EQ(fs::file_size(dir / "h.bin"), 2u);

  EXPECT_NE(runTamsek("template to-string " + (dir / "none").string(), Stderr::kDiscard).exitCode, 0);
  fs::remove_all(dir);
}

}  // namespace

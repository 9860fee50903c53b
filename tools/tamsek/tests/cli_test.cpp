// Runs the `tamsek` program as a user would and checks its JSON and exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/tamsek/tests/cli_run.h"

namespace {

using Outcome = tamsek::testing::CliRun;
// Standard error is dropped so `out` holds only what the program prints on standard output, which
// the tests parse as JSON.
Outcome run(const std::string& args) {
  return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kDiscard);
}

// The folder name carries the process id, so separate test processes do not share files;
// create_directories leaves an existing folder as it is.
std::filesystem::path tempDir() {
  auto d = std::filesystem::temp_directory_path() / ("tamsek_cli_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

TEST(TamsekCli, TemplateEncodeThenDecode) {
  const auto dir = tempDir();
  const nlohmann::json in = {
      {"density", 90},
      {"minutiae", {{{"x", 100}, {"y", 201}, {"direction", 17}, {"type", 1}, {"variation", 33}},
                    {{"x", 511}, {"y", 5}, {"direction", 239}, {"type", 0}, {"variation", 0}}}},
      {"singular", {{{"x", 150}, {"y", 160}, {"direction", 90}, {"type", 1}}}},
      {"mapWidth", 3},
      {"mapHeight", 2},
      {"map", {{1, 2, 3}, {4}}}};
  std::ofstream(dir / "in.json") << in.dump();
  const auto tpl = (dir / "t.bin").string();
  // Encodes with version 26 and kind 1; the decode below must report both back, along with the
  // family "compact".
  Outcome enc = run("template encode " + (dir / "in.json").string() + " --version 26 --kind 1 -o " + tpl);
  ASSERT_EQ(enc.exitCode, 0) << enc.out;
  Outcome dec = run("template decode " + tpl);
  ASSERT_EQ(dec.exitCode, 0);
  const auto j = nlohmann::json::parse(dec.out);
  EXPECT_EQ(j["family"], "compact");
  EXPECT_EQ(j["version"], 26);
  EXPECT_EQ(j["kind"], 1);
  EXPECT_EQ(j["density"], 90);
  EXPECT_EQ(j["minutiae"][0]["y"], 201);
  EXPECT_EQ(j["minutiae"][1]["x"], 511);
  EXPECT_EQ(j["singular"][0]["direction"], 90);
  EXPECT_EQ(j["mapWidth"], 3);
  // The map given as 3 wide and 2 tall, with a short second row, reads back as 3 x 3: the row {4}
  // becomes {4, 255, 255} and a whole row of 255 is added, so every missing cell reads as 255.
  EXPECT_EQ(j["mapHeight"], 3);
  EXPECT_EQ(j["map"], nlohmann::json({{1, 2, 3}, {4, 255, 255}, {255, 255, 255}}));
  // "consumed" equals the file size, so decoding used every byte of the template and left nothing
  // trailing.
  EXPECT_EQ(j["consumed"], std::filesystem::file_size(tpl));

  Outcome noMap = run("template encode " + (dir / "in.json").string() + " --version 29 --kind 0 --no-map -o " + tpl);
  ASSERT_EQ(noMap.exitCode, 0);
  // "-" with a shell redirect makes decode read the template from standard input; with --no-map
  // the first map cell reads back as 255.
  EXPECT_EQ(nlohmann::json::parse(run("template decode - < " + tpl).out)["map"][0][0], 255);

  std::ofstream(dir / "junk.bin") << "hello world";
  // Bytes that are not a template and a path that does not exist both end with exit code 1.
  EXPECT_EQ(run("template decode " + (dir / "junk.bin").string()).exitCode, 1);
  EXPECT_EQ(run("template decode " + (dir / "missing.bin").string()).exitCode, 1);
  std::filesystem::remove_all(dir);
}

TEST(TamsekCli, ParamsAppliesOptionsInOrder) {
  // Options apply from left to right, so the preset replaces what the earlier --set gave and the
  // final --set is applied after the preset; the output has 68 entries keyed by parameter number,
  // each with a value and a kind.
  Outcome r = run("params --set 10001=0 --preset 200 --set 201=500");
  ASSERT_EQ(r.exitCode, 0);
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["10001"]["value"], 0);
  EXPECT_EQ(j["10001"]["kind"], 10);
  EXPECT_EQ(j["10030"]["value"], 24);
  EXPECT_EQ(j["201"]["value"], 120);
  EXPECT_EQ(j["1000"]["value"], 200);
  EXPECT_EQ(j.size(), 68u);

  // The preset given last wins over an earlier --set.
  j = nlohmann::json::parse(run("params --set 10030=40 --preset 0").out);
  EXPECT_EQ(j["10030"]["value"], 12);

  // An unknown preset and an unknown parameter number give exit code 1; a --set that is not
  // number=value only needs a nonzero code.
  EXPECT_EQ(run("params --preset 250").exitCode, 1);
  EXPECT_EQ(run("params --set 20002=1").exitCode, 1);
  EXPECT_NE(run("params --set nonsense").exitCode, 0);
}

}  // namespace

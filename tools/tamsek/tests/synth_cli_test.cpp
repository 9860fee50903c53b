// `tamsek synth` as a user runs it: the files it writes, their sameness for a
// seed whatever the thread count, and its refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tools/tamsek/image_io.h"
#include "tools/tamsek/tests/cli_run.h"

namespace tamsek {
namespace {

namespace fs = std::filesystem;
using tamsek::testing::runTamsek;
using tamsek::testing::Stderr;

// Each test process gets its own folder under the system temp directory, named by its pid, so
// parallel runs do not collide. The named subfolder is emptied but not created: `synth` makes it,
// and tests clean up by removing the pid folder.
fs::path tempDir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tamsek_synth_" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  return d;
}

// Reads the whole file in binary mode, so two outputs can be compared byte for byte.
std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SynthCommand, WritesFingerImpressionPngFilesTheSameOnOneAndTwoThreads) {
  const fs::path one = tempDir("one"), two = tempDir("two");
  // Two fingers times three impressions gives the six images counted below. With `--first 7` the
  // fingers are numbered 7 and 8, hence the names `7_1.png` to `8_3.png`.
  const std::string common = "synth --fingers 2 --impressions 3 --seed 42 --size 200x240 --first 7";
  const auto r1 = runTamsek(common + " --threads 1 -o " + one.string(), Stderr::kDiscard);
  const auto r2 = runTamsek(common + " --threads 2 -o " + two.string(), Stderr::kDiscard);
  ASSERT_EQ(r1.exitCode, 0) << r1.out;
  ASSERT_EQ(r2.exitCode, 0) << r2.out;
  const auto summary = nlohmann::json::parse(r1.out);
  EXPECT_EQ(summary["images"], 6);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(one)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"7_1.png", "7_2.png", "7_3.png", "8_1.png", "8_2.png", "8_3.png"}));
  for (const std::string& n : names) {
    // Byte equality of every file between the one-thread and two-thread runs is what shows that
    // the thread count does not change the output for a seed.
    EXPECT_EQ(bytesOf(one / n), bytesOf(two / n)) << n;
    const cli::GreyImage image = cli::readGreyImage((one / n).string());
    EXPECT_EQ(image.width, 200);
    EXPECT_EQ(image.height, 240);
  }
  // Removing the parent clears both `one` and `two`, which share the pid folder.
  fs::remove_all(one.parent_path());
}

TEST(SynthCommand, RefusesBadArgumentsWithAMessage) {
  const fs::path out = tempDir("bad");
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--fingers 0 --impressions 2 --seed 1", "--fingers"},
      {"--fingers 2 --impressions 0 --seed 1", "--impressions"},
      {"--fingers 2 --impressions 2 --seed 1 --size 300", "--size"},
      {"--fingers 2 --impressions 2 --seed 1 --size 20x300", "--size"},
      {"--fingers 2 --impressions 2 --seed 1 --dpi 100", "--dpi"},
      {"--fingers 2 --impressions 2 --seed 1 --threads 0", "--threads"},
      {"--fingers 2 --impressions 2", "--seed"},
  };
  for (const auto& c : cases) {
    // Stderr is merged into `out`, so the refusal message can be searched for there.
    const auto r = runTamsek(std::string("synth ") + c.args + " -o " + out.string(), Stderr::kMerge);
    EXPECT_NE(r.exitCode, 0) << c.args;
    // Each case breaks one option, and the message must name that option.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_FALSE(fs::exists(out / "101_1.png"));
}

TEST(SynthCommand, ReportsAnOutputFolderItCannotMake) {
  const fs::path dir = tempDir("blocked");
  // The pid folder must exist before a plain file can be written where the output folder's parent
  // should be. This makes creating `inner` fail.
  fs::create_directories(dir.parent_path());
  std::ofstream(dir.string()) << "a file where the folder should be";
  const auto r = runTamsek("synth --fingers 1 --impressions 1 --seed 1 -o " + (dir / "inner").string(), Stderr::kMerge);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.out.find("cannot make the folder"), std::string::npos) << r.out;
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tamsek

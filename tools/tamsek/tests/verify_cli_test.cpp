// `tamsek verify` on real prints: a registration template made by `tamsek
// enroll` against verification templates made by `tamsek extract`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/tamsek/tests/cli_run.h"

namespace tamsek {
namespace {

namespace fs = std::filesystem;

// The FVC2002 DB1_B prints, found under the folder that the TAMSEK_DATA_DIR compile definition
// names.
const fs::path kPrints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";

class VerifyCli : public ::testing::Test {
 protected:
  // Templates are built once for the suite. Finger 101 is enrolled from impressions 1 to 3.
  // Impression 7 of the same finger and of finger 104 are extracted. When the prints are absent
  // this builds nothing, and SetUp then skips each test.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tamsek_verify_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    if (!fs::exists(kPrints / "101_1.tif")) return;
    const auto p = [](const char* name) { return (kPrints / name).string(); };
    run("enroll " + p("101_1.tif") + " " + p("101_2.tif") + " " + p("101_3.tif") + " -o " + path("reg.tpl"));
    run("extract " + p("101_7.tif") + " -o " + path("same.tpl"));
    run("extract " + p("104_7.tif") + " -o " + path("other.tpl"));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    if (!fs::exists(kPrints / "101_1.tif")) GTEST_SKIP() << "shared prints not found";
  }
  // Stderr is discarded, so `out` holds only the JSON result.
  static testing::CliRun run(const std::string& args) {
    return testing::runTamsek(args, testing::Stderr::kDiscard);
  }
  static std::string path(const std::string& name) { return (dir_ / name).string(); }
  // Checks the exit status against `expectedExit` and parses the output only on success. Otherwise
  // it returns null.
  static nlohmann::json verify(const std::string& args, int expectedExit = 0) {
    const testing::CliRun r = run("verify " + args);
    EXPECT_EQ(r.exitCode, expectedExit) << r.out;
    return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
  }
  // Being `inline static`, the folder is defined in the class and shared by the suite hooks and
  // every test.
  static inline fs::path dir_;
};

TEST_F(VerifyCli, AcceptsTheSameFingerAndRefusesAnother) {
  const nlohmann::json same = verify(path("reg.tpl") + " " + path("same.tpl"));
  EXPECT_TRUE(same["match"].get<bool>());
  EXPECT_GE(same["score"].get<int>(), 10);
  const nlohmann::json other = verify(path("reg.tpl") + " " + path("other.tpl"));
  EXPECT_FALSE(other["match"].get<bool>());
  EXPECT_LT(other["score"].get<int>(), 10);
}

// A threshold equal to the score still matches, and one above it does not, so a match means score
// >= threshold.
TEST_F(VerifyCli, TheThresholdDecidesAtTenthsOfTheScore) {
  const int score = verify(path("reg.tpl") + " " + path("same.tpl"))["score"].get<int>();
  EXPECT_TRUE(verify(path("reg.tpl") + " " + path("same.tpl") + " --threshold " + std::to_string(score))["match"]);
  EXPECT_FALSE(
      verify(path("reg.tpl") + " " + path("same.tpl") + " --threshold " + std::to_string(score + 1))["match"]);
  // Outside 1..100 the engine takes 10.
  EXPECT_TRUE(verify(path("reg.tpl") + " " + path("same.tpl") + " --threshold 500")["match"]);
}

TEST_F(VerifyCli, ReadsTemplateStringsAndReportsUnreadableFiles) {
  // The registration template as Base64 text, as hosts keep it.
  std::ifstream in(path("reg.tpl"), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The standard Base64 alphabet, with `=` padding below.
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // Each group of up to three bytes becomes four characters. A last group of one byte ends in
  // "==", and one of two bytes ends in "=". For example, 4 bytes give 8 characters ending "==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    base64 += kAlphabet[(n >> 18) & 63];
    base64 += kAlphabet[(n >> 12) & 63];
    base64 += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    base64 += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  std::ofstream(path("reg.txt")) << base64 << "\n";
  EXPECT_TRUE(verify(path("reg.txt") + " " + path("same.tpl"))["match"]);

  // A file that does not exist must make verify exit with 1; the empty result is not used.
  verify(path("missing.tpl") + " " + path("same.tpl"), 1);
}

}  // namespace
}  // namespace tamsek

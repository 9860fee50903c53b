// `tamsek template decode|encode|fit|convert` across the template families, and
// `tamsek identify` over gallery folders and gallery lists.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tools/tamsek/tests/cli_run.h"
#include "match/compact_template.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Run = tamsek::testing::CliRun;
// Stderr is discarded, so `out` holds only the command's JSON.
Run tamsek(const std::string& args) {
  return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kDiscard);
}

// A nonzero exit is recorded as a failure and yields a null JSON value instead of parsing, so
// later checks fail rather than the parser throwing.
json output(const Run& r) {
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.exitCode == 0 ? json::parse(r.out) : json();
}

// Each instance owns a fresh, created subfolder. The destructor removes the whole pid folder,
// which is shared by every TempDir of the process.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / ("tamsek_template_" + std::to_string(::getpid())) / name) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path.parent_path()); }
  // Returns a string so paths can be concatenated straight into command lines.
  std::string operator/(const std::string& f) const { return (path / f).string(); }
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Builds the same feature set for the same seed. Positions are 40..339, direction 0..239, type 0
// or 1, variation 0..59. The map is 12 wide and 10 high.
json features(int minutiae, unsigned seed) {
  std::mt19937 rng(seed);
  json m = json::array();
  for (int i = 0; i < minutiae; ++i) {
    m.push_back({{"x", 40 + rng() % 300}, {"y", 40 + rng() % 300}, {"direction", rng() % 240},
                 {"type", rng() % 2}, {"variation", rng() % 60}});
  }
  json map = json::array();
  for (int r = 0; r < 10; ++r) {
    json row = json::array();
    // Row 0 is all 255; other cells are (r*7 + c*2) % 120. For example, row 3, column 4 gives 21 +
    // 8 = 29, the value the decode test checks.
    for (int c = 0; c < 12; ++c) row.push_back(r == 0 ? 255 : (r * 7 + c * 2) % 120);
    map.push_back(row);
  }
  return {{"density", 100}, {"minutiae", m}, {"singular", json::array()},
          {"mapWidth", 12}, {"mapHeight", 10}, {"map", map}};
}

TEST(TemplateCli, ExtendedEncodeDecodeAndFit) {
  TempDir dir("extended");
  std::ofstream(dir / "f.json") << features(40, 1).dump();
  json enc = output(tamsek("template encode " + dir / "f.json" + " --format extended -o " + dir / "x.bin"));
  // The reported length must match the written file's size, and later the number of bytes decode
  // consumed.
  const int length = enc["length"];
  EXPECT_EQ(fs::file_size(dir / "x.bin"), static_cast<uintmax_t>(length));
  json dec = output(tamsek("template decode " + dir / "x.bin"));
  EXPECT_EQ(dec["family"], "extended");
  EXPECT_EQ(dec["version"], 33);
  // An extended template carries no kind, so decode reports null.
  EXPECT_TRUE(dec["kind"].is_null());
  EXPECT_EQ(dec["consumed"], length);
  EXPECT_EQ(dec["minutiae"].size(), 40u);
  EXPECT_EQ(dec["mapWidth"], 12);
  EXPECT_EQ(dec["map"][0][0], 255);
  EXPECT_EQ(dec["map"][3][4], 29);

  // 40 minutiae without map take 205 bytes; 150 drops 11 of them.
  json fit = output(tamsek("template fit " + dir / "x.bin" + " --budget 150 -o " + dir / "y.bin"));
  EXPECT_EQ(fit["length"], 150);
  dec = output(tamsek("template decode " + dir / "y.bin"));
  EXPECT_EQ(dec["minutiae"].size(), 29u);
  EXPECT_EQ(dec["mapWidth"], 0);
  // A budget of 4 bytes cannot hold a template. The command exits with 1 and must leave no output
  // file behind.
  EXPECT_EQ(tamsek("template fit " + dir / "x.bin" + " --budget 4 -o " + dir / "z.bin").exitCode, 1);
  EXPECT_FALSE(fs::exists(dir / "z.bin"));
}

TEST(TemplateCli, DecodesEveryFamilyAndConverts) {
  TempDir dir("families");
  // A star template: two minutiae (degrees 90 and 180), two stored map rows of a 2-block map.
  writeFile(dir / "star.bin", {'*', 'C', 2 * 4, 2 * 4, 77, 0, 0, 0, 0, 0, 0x00, 0x32, 0x00, 0x2D, 0x10,
                               0x35, 0x00, 0x5A, 2, 0, 1, 5, 6, 0, 1, 7, 8});
  json dec = output(tamsek("template decode " + dir / "star.bin"));
  EXPECT_EQ(dec["family"], "star");
  EXPECT_TRUE(dec["version"].is_null());
  EXPECT_EQ(dec["density"], 77);
  EXPECT_EQ(dec["minutiae"][0]["x"], 100);
  EXPECT_EQ(dec["minutiae"][0]["direction"], 60);
  EXPECT_EQ(dec["minutiae"][1]["direction"], 0);
  EXPECT_EQ(dec["map"], json({{5, 6}, {7, 8}}));

  // Conversion of the star template yields a compact template, version 26, kind 1. Decode then
  // reads it back as family "compact".
  json conv = output(tamsek("template convert " + dir / "star.bin" + " -o " + dir / "26.bin"));
  EXPECT_EQ(conv["version"], 26);
  EXPECT_EQ(conv["kind"], 1);
  dec = output(tamsek("template decode " + dir / "26.bin"));
  EXPECT_EQ(dec["family"], "compact");
  EXPECT_EQ(dec["minutiae"][1]["x"], 106);

  // A legacy compact template (version 24, verification kind) with the same body.
  writeFile(dir / "24.bin", {0x98, 0xCA, 2 * 4, 2, 0, 2 * 4, 77, 0, 0, 0, 0, 0, 0x00, 0x32, 0x00, 0x2D,
                             0x10, 0x35, 0x00, 0x5A, 0, 1, 5, 6, 0, 1, 7, 8});
  dec = output(tamsek("template decode " + dir / "24.bin"));
  EXPECT_EQ(dec["family"], "legacy");
  EXPECT_EQ(dec["version"], 24);
  EXPECT_EQ(dec["kind"], 0);
  EXPECT_EQ(dec["minutiae"][1]["y"], 16);
  // Converting the legacy version-24 template is refused with exit status 1.
  EXPECT_EQ(tamsek("template convert " + dir / "24.bin" + " -o " + dir / "no.bin").exitCode, 1);
}

// Turns the JSON minutiae into a FeatureSet with the given density, adds a fixed 8x8 map ((r*3 +
// c*11) % 120), and writes a version-26 compact template. The returned bytes run up to the length
// the writer reports.
std::vector<uint8_t> registration(const json& j, int density) {
  auto f = std::make_unique<tamsek::FeatureSet>();
  // The set is cleared first, so fields not assigned below hold cleared values rather than
  // leftovers.
  tamsek::clearFeatureSet(*f);
  f->density = static_cast<uint8_t>(density);
  f->minutiaCount = static_cast<int>(j["minutiae"].size());
  for (int i = 0; i < f->minutiaCount; ++i) {
    const json& m = j["minutiae"][static_cast<size_t>(i)];
    f->x[i] = m["x"];
    f->y[i] = m["y"];
    f->direction[i] = m["direction"];
    f->type[i] = m["type"];
    f->variation[i] = m["variation"];
  }
  f->mapWidth = f->mapHeight = 8;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) f->orientationMap[r][c] = static_cast<uint8_t>((r * 3 + c * 11) % 120);
  // The buffer is kTemplateBudget bytes long. writeCompactTemplate's return value bounds the
  // copied vector.
  uint8_t out[tamsek::kTemplateBudget];
  return {out, out + tamsek::writeCompactTemplate(*f, 1, true, 26, out)};
}

TEST(IdentifyCli, FindsTheProbeInAFolderAndAList) {
  TempDir dir("identify");
  fs::create_directories(dir.path / "gallery");
  const unsigned seeds[] = {11, 12, 13, 14, 15};
  const int fpids[] = {3, 7, 12, 40, 41};
  // Gallery files are named by FPID (3, 7, 12, 40, 41), with densities 90 to 94. Seed 13 goes to
  // FPID 12.
  for (int i = 0; i < 5; ++i) {
    writeFile(dir / ("gallery/" + std::to_string(fpids[i]) + ".tpl"), registration(features(35, seeds[i]), 90 + i));
  }
  // The probe uses seed 13 and 35 minutiae, so its minutiae equal those in FPID 12's registration.
  std::ofstream(dir / "probe.json") << features(35, 13).dump();  // the prints of FPID 12

  json one = output(tamsek("identify " + dir / "probe.json" + " --gallery " + dir / "gallery"));
  EXPECT_EQ(one["fpid"], 12);
  EXPECT_GT(one["score"], 10);
  EXPECT_GE(one["processed"], 1);
  EXPECT_EQ(one["entries"], 5);
  ASSERT_FALSE(one["candidates"].empty());
  EXPECT_EQ(one["candidates"][0]["fpid"], 12);
  EXPECT_EQ(one["candidates"][0]["score"], one["score"]);
  // A second thread must give exactly the same JSON, candidates included.
  EXPECT_EQ(output(tamsek("identify " + dir / "probe.json" + " --gallery " + dir / "gallery --threads 2")), one);

  // The same gallery as a list; a threshold out of reach walks every entry, and
  // a minimum out of reach gives no FPID.
  std::ofstream(dir / "list.txt") << "# FPID path\n12 gallery/12.tpl\n\n3 " << dir / "gallery/3.tpl" << "\n";
  json list = output(tamsek("identify " + dir / "probe.json" + " --gallery " + dir / "list.txt" +
                            " --threshold 1000 --score 1000"));
  EXPECT_EQ(list["fpid"], -1);
  EXPECT_EQ(list["processed"], 2);
  EXPECT_EQ(list["entries"], 2);

  // An FPID that is not a number makes the whole list unusable, so the command exits with 1.
  std::ofstream(dir / "bad.txt") << "twelve gallery/12.tpl\n";
  EXPECT_EQ(tamsek("identify " + dir / "probe.json" + " --gallery " + dir / "bad.txt").exitCode, 1);
  // A non-template file in the gallery folder fails the whole identify run, not just that entry.
  std::ofstream(dir / "gallery/README") << "not a template";
  EXPECT_EQ(tamsek("identify " + dir / "probe.json" + " --gallery " + dir / "gallery").exitCode, 1);
}

}  // namespace

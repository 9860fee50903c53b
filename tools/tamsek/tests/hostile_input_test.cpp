// `tamsek` given hostile or unlucky input, as a careful user or an attacker
// would: endless files, full disks, folders and devices where files belong,
// numbers at the 32-bit limits, sets that give no figures, odd file names.
// Every case runs the program on real files (the shared prints and what the
// program itself makes of them).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/tamsek/tests/bmp_file.h"
#include "tools/tamsek/tests/cli_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tamsek::testing::CliRun;

// Folder of the shared prints, named finger_impression.tif.
const fs::path kPrints = fs::path(TAMSEK_DATA_DIR) / "fvc2002_db1_b";
const std::string kPrint = (kPrints / "101_1.tif").string();

// Runs the program through the shell (pipes, limits) with stderr merged.
CliRun tamsekCli(const std::string& args) { return tamsek::testing::runTamsek(args, tamsek::testing::Stderr::kMerge); }

// The same under a file size limit of 0: every write to a regular file fails
// as on a full disk (the signal of the limit is ignored, so write() reports it).
CliRun onFullDisk(const std::string& args) {
  // Inside sh, trap "" XFSZ ignores the file-size signal so writes past the limit fail with an
  // error instead of ending the process; ulimit -f 0 makes every write to a regular file fail;
  // exec 2>&1 merges stderr; the last exec replaces the shell, so the exit status is the program's
  // own.
  return tamsek::testing::runShell("sh -c 'trap \"\" XFSZ; ulimit -f 0; exec 2>&1; exec " + std::string(TAMSEK_BIN) +
                                   " " + args + "'");
}

// Each test gets an empty folder under a parent named for the process id.
fs::path tempDir(const std::string& name) {
  auto d = fs::temp_directory_path() / ("tamsek_hostile_" + std::to_string(::getpid())) / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A failure is one line on stderr that starts with the program's name.
void expectOneLineError(const CliRun& r, const std::string& expect, const std::string& what) {
  EXPECT_NE(r.exitCode, 0) << what << "\n" << r.out;
  EXPECT_NE(r.out.find(expect), std::string::npos) << what << ": expected \"" << expect << "\" in\n" << r.out;
  // rfind with position 0 only matches at the start, so the output must begin with "tamsek: ".
  EXPECT_EQ(r.out.rfind("tamsek: ", 0), 0u) << what << "\n" << r.out;
  // Exactly one newline in the merged output, so the message is a single line and nothing else was
  // printed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << what << "\n" << r.out;
}

// Feature JSON of a real print, as `tamsek extract --features` writes it.
json printFeatures(const fs::path& dir) {
  // Runs a real extraction and returns its feature JSON, the base that the range and read-back
  // tests alter.
  const fs::path out = dir / "features.json";
  EXPECT_EQ(tamsekCli("extract " + kPrint + " --features " + out.string()).exitCode, 0);
  return json::parse(readText(out));
}

TEST(HostileInput, EndlessInputsAreRefusedAsTooLarge) {
  const fs::path dir = tempDir("endless");
  const fs::path tpl = dir / "a.tpl";
  // A real template to pair with /dev/zero in match and identify.
  ASSERT_EQ(tamsekCli("extract " + kPrint + " -o " + tpl.string()).exitCode, 0);
  // A gallery list of "id path" lines whose one entry points at an endless file.
  writeText(dir / "gallery.txt", "7 /dev/zero\n");
  const std::string cases[] = {
      "template decode /dev/zero",
      "template fit /dev/zero --budget 300 -o " + (dir / "x").string(),
      "template convert /dev/zero -o " + (dir / "x").string(),
      "match /dev/zero " + tpl.string(),
      "identify " + tpl.string() + " --gallery " + (dir / "gallery.txt").string(),
      "identify " + tpl.string() + " --gallery /dev/zero",
  };
  // Each command opens /dev/zero as a file and must stop with "too large" rather than read
  // forever.
  for (const std::string& args : cases) expectOneLineError(tamsekCli(args), "too large", args);
  // An endless pipe: a template followed by endless text, and endless JSON.
  expectOneLineError(tamsekCli("template decode - < /dev/zero"), "too large", "stdin from /dev/zero");
  expectOneLineError(
      tamsek::testing::runTamsek("template encode - -o " + (dir / "x").string() + " < /dev/zero",
                                 tamsek::testing::Stderr::kMerge),
      "too large", "encode from /dev/zero");
  // yes writes "{" lines forever into match's standard input; after the program stops reading, yes
  // ends on the closed pipe, so the pipeline finishes and pclose returns.
  const std::string yes = "sh -c 'yes \"{\" | " + std::string(TAMSEK_BIN) + " match - " + tpl.string() + " 2>&1'";
  FILE* p = popen(yes.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // A nonzero status from pclose means the program did not exit with 0.
  EXPECT_NE(pclose(p), 0);
  EXPECT_NE(out.find("too large"), std::string::npos) << out;
}

TEST(HostileInput, ACompressedImageOfTensOfMegapixelsIsRefusedBeforeDecoding) {
  // A PNG header announcing 6000 x 6000 pixels (36 million): the reader refuses
  // it from the header, before any pixel memory is taken.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 0, 0x17, 0x70, 0, 0, 0x17, 0x70, 8, 0, 0, 0, 0, 0x4b, 0x2e, 0x9c, 0xd2,
                               0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  const fs::path dir = tempDir("megapixels");
  std::ofstream(dir / "big.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  // The message must say "image too large" and fit on one line.
  expectOneLineError(tamsekCli("extract " + (dir / "big.png").string()), "image too large", "6000 x 6000 PNG");
}

TEST(HostileInput, WriteErrorsAreReportedAndLeaveNoPartialFile) {
  const fs::path dir = tempDir("full");
  const fs::path tpl = dir / "a.tpl";
  ASSERT_EQ(tamsekCli("extract " + kPrint + " -o " + tpl.string()).exitCode, 0);
  const fs::path set = dir / "set";
  fs::create_directories(set);
  // Two impressions of finger 101 and one of 102, so eval has genuine and impostor pairs and gets
  // as far as writing its plot.
  for (const char* name : {"101_1", "101_2", "102_1"}) fs::copy_file(kPrints / (std::string(name) + ".tif"), set / (std::string(name) + ".tif"));
  const json features = printFeatures(dir);
  writeText(dir / "f.json", features.dump());
  const std::string b = (kPrints / "101_2.tif").string(), c = (kPrints / "101_3.tif").string();
  const fs::path out = dir / "out";
  // Each case writes to `out`, `out.svg` or `out.png`, and none of the three may exist afterwards.
  const std::string cases[] = {
      "extract " + kPrint + " -o " + out.string(),
      "extract " + kPrint + " --features " + out.string(),
      "template encode " + (dir / "f.json").string() + " -o " + out.string(),
      "template fit " + tpl.string() + " --budget 400 -o " + out.string(),
      "enroll " + kPrint + " " + b + " " + c + " -o " + out.string(),
      "eval " + set.string() + " --plot " + out.string() + ".svg",
      "eval " + set.string() + " --plot " + out.string() + ".png",
      "show " + kPrint + " -o " + out.string() + ".png",
  };
  for (const std::string& args : cases) {
    // Under the zero size limit each write fails; the program must report "cannot write", exit
    // nonzero and remove what it began.
    const CliRun r = onFullDisk(args);
    EXPECT_NE(r.exitCode, 0) << args << "\n" << r.out;
    EXPECT_NE(r.out.find("cannot write"), std::string::npos) << args << "\n" << r.out;
    for (const char* ext : {"", ".svg", ".png"}) EXPECT_FALSE(fs::exists(out.string() + ext)) << args;
  }
  // Results on a standard output that cannot be written are an error too.
  const CliRun toFile = onFullDisk("template decode " + tpl.string() + " > " + (dir / "stdout.json").string());
  EXPECT_NE(toFile.exitCode, 0) << toFile.out;
  EXPECT_NE(toFile.out.find("standard output"), std::string::npos) << toFile.out;
  // The device that is always full, where there is one.
  struct stat st{};
  // Runs only where /dev/full exists as a character device; the program refuses it by naming the
  // kind of file.
  if (::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    const CliRun r = tamsekCli("extract " + kPrint + " -o /dev/full");
    EXPECT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("character device"), std::string::npos) << r.out;
  }
}

TEST(HostileInput, FoldersAndDevicesGivenAsFilesAreNamedForWhatTheyAre) {
  const fs::path dir = tempDir("kinds");
  const std::string folder = dir.string();
  const struct {
    std::string args, expect;
  } cases[] = {
      {"template decode " + folder, folder + " is a folder"},
      {"match " + folder + " " + kPrint, folder + " is a folder"},
      {"extract " + folder, folder + " is a folder"},
      {"extract " + kPrint + " -o " + folder, "cannot write " + folder + ": it is a folder"},
      {"template decode /dev/null", "/dev/null (a character device): nothing to read"},
      {"extract /dev/null", "/dev/null (a character device): nothing to read"},
  };
  // Folders and /dev/null given where files belong must each be named for what they are, in a
  // one-line error.
  for (const auto& c : cases) expectOneLineError(tamsekCli(c.args), c.expect, c.args);
}

// Writes `bytes` as a file and returns its path.
std::string file(const fs::path& dir, const std::string& name, const std::string& bytes) {
  // Writes the bytes as given, with no text conversion, and returns the path.
  std::ofstream(dir / name, std::ios::binary) << bytes;
  return (dir / name).string();
}

TEST(HostileInput, TruncatedImagesAreRefusedWithOneLineNamingTheFile) {
  const fs::path dir = tempDir("truncated");
  // The real print as TIFF and as PNG (the picture `show` writes), cut short;
  // BMP and JPEG layouts are in image_io_test, one BMP here.
  const std::string tif = readText(kPrint);
  // Scale 1 makes show write a PNG of the print, used here as a real PNG to cut short.
  ASSERT_EQ(tamsekCli("show " + kPrint + " --scale 1 -o " + (dir / "p.png").string()).exitCode, 0);
  const std::string png = readText(dir / "p.png");
  const std::string bmp = tamsek::testing::makeBmp(tamsek::cli::readGreyImage(kPrint), {});
  const struct {
    std::string name, bytes, expect;
  } cases[] = {
      {"cut.tif", tif.substr(0, tif.size() / 2), "cut.tif"},
      {"cut.png", png.substr(0, png.size() * 2 / 3), "cut.png"},
      {"cut.bmp", bmp.substr(0, 14 + 40 + 1024), "cut.bmp: BMP cut short"},
  };
  for (const auto& c : cases) {
    const std::string path = file(dir, c.name, c.bytes);
    expectOneLineError(tamsekCli("extract " + path), c.expect, c.name);
  }
}

TEST(HostileInput, FeatureNumbersOutsideWhatTemplatesHoldAreRefusedAtTheEdge) {
  const fs::path dir = tempDir("numbers");
  const json base = printFeatures(dir);
  // The cases below change minutiae 0 to 3 and singular point 0, so at least four minutiae and one
  // singular point are needed.
  ASSERT_GT(base["minutiae"].size(), 3u);
  ASSERT_GE(base["singular"].size(), 1u);
  const struct {
    const char* pointer;
    json value;
    const char* expect;
  } cases[] = {
      {"/minutiae/0/direction", 2147483647, "\"direction\" is 2147483647, outside 0..255"},
      {"/minutiae/0/direction", -1, "outside 0..255"},
      {"/minutiae/1/type", 2147483647, "\"type\" is 2147483647, outside -1..62"},
      {"/minutiae/1/type", -2147483648LL, "outside -1..62"},
      {"/minutiae/2/x", 9223372036854775807LL, "outside 0..511"},
      {"/minutiae/2/y", 18446744073709551615ULL, "outside 0..511"},
      {"/minutiae/3/variation", 256, "outside 0..255"},
      {"/singular/0/type", 2147483647, "outside -1..6"},
      {"/singular/0/direction", 360, "outside 0..359"},
      {"/density", 4294967296LL, "outside 0..255"},
      {"/map/3/3", 300, "not an integer 0..255"},
      {"/minutiae/0/direction", 1e30, "not an integer"},
  };
  // Each case changes one value through a JSON pointer in a copy of the base; the same file must
  // then be refused with the same message by encode, match and enroll.
  for (const auto& c : cases) {
    json j = base;
    // Values sit at and past the 32- and 64-bit integer limits, just past each field's range, or
    // are a float too large for any integer; density 4294967296 is 2^32, which would become 0 if
    // cut to 32 bits, and must still be refused.
    j[json::json_pointer(c.pointer)] = c.value;
    const std::string path = file(dir, "bad.json", j.dump());
    const std::string what = std::string(c.pointer) + " = " + c.value.dump();
    expectOneLineError(tamsekCli("template encode " + path + " -o " + (dir / "t").string()), c.expect, what);
    expectOneLineError(tamsekCli("match " + path + " " + kPrint), c.expect, "match " + what);
    expectOneLineError(tamsekCli("enroll " + path + " " + path + " " + path + " -o " + (dir / "t").string()),
                       c.expect, "enroll " + what);
  }
}

TEST(HostileInput, TemplateEncodeRefusesWhatDecodeCannotReadBack) {
  const fs::path dir = tempDir("readback");
  const json base = printFeatures(dir);
  const std::string good = file(dir, "good.json", base.dump());
  const std::string out = (dir / "t").string();
  // What it writes reads back as given.
  ASSERT_EQ(tamsekCli("template encode " + good + " -o " + out).exitCode, 0);
  const CliRun decoded = tamsekCli("template decode " + out);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
  const json back = json::parse(decoded.out);
  EXPECT_EQ(back["minutiae"], base["minutiae"]);
  EXPECT_EQ(back["singular"], base["singular"]);

  // 60 minutiae against the 58 a compact template holds, as the expected message states.
  json many = base;  // more minutiae than a compact template holds
  while (many["minutiae"].size() < 60) many["minutiae"].push_back(base["minutiae"][0]);
  json fourSingular = base;
  while (fourSingular["singular"].size() < 4) fourSingular["singular"].push_back(base["singular"][0]);
  // A 40 x 40 map, which must be refused with --format extended.
  json wideMap = base;  // a map the extended family cannot hold
  wideMap["mapWidth"] = 40;
  wideMap["mapHeight"] = 40;
  wideMap["map"] = json::array();
  for (int r = 0; r < 40; ++r) wideMap["map"].push_back(std::vector<int>(40, 7));
  // A 63 x 63 map, which must be refused in the default format.
  json fullMap = base;  // a 63 x 63 map beyond the compact budget
  fullMap["mapWidth"] = 63;
  fullMap["mapHeight"] = 63;
  fullMap["map"] = json::array();
  for (int r = 0; r < 63; ++r) fullMap["map"].push_back(std::vector<int>(63, 9));
  const struct {
    json features;
    std::string options, expect;
  } cases[] = {
      {many, "", "it holds 58 of the 60 minutiae"},
      {fourSingular, "", "singular points"},
      {base, "--version 40", "does not read back"},
      {base, "--version 12", "read back"},
      {wideMap, "--format extended", "map row"},
      {fullMap, "", "map row"},
  };
  // The output is removed first, so the check that no file exists after a refusal shows the
  // program wrote nothing.
  for (const auto& c : cases) {
    const std::string path = file(dir, "case.json", c.features.dump());
    fs::remove(out);
    expectOneLineError(tamsekCli("template encode " + path + " " + c.options + " -o " + out), c.expect, c.options + " " + c.expect);
    EXPECT_FALSE(fs::exists(out));
  }
  // Dropping the map on purpose is not a loss.
  EXPECT_EQ(tamsekCli("template encode " + file(dir, "w.json", wideMap.dump()) + " --format extended --no-map -o " + out).exitCode, 0);
}

TEST(HostileInput, ShowChecksItsRegionAndDpiAtTheEdge) {
  const fs::path dir = tempDir("region");
  const std::string out = (dir / "r.png").string();
  // An empty expected text means the case must succeed: a region of 2147483647 x 2147483647 is
  // clipped to the image, so its size times scale 8 never has to be computed in full.
  const struct {
    std::string options, expect;
  } cases[] = {
      {"--region 2147483647,0,10,10", "starts outside the 388 x 374 image"},
      {"--region 0,0,2147483647,2147483647 --scale 8", ""},
      {"--region 1000,1000,10,10", "starts outside the 388 x 374 image"},
      {"--region -5,0,10,10", "starts outside"},
      {"--region 0,0,0,10", "at least 1"},
      {"--dpi 0", "--dpi"},
      {"--dpi 2147483647", "--dpi"},
  };
  for (const auto& c : cases) {
    const CliRun r = tamsekCli("show " + kPrint + " -o " + out + " " + c.options);
    if (c.expect.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.options << "\n" << r.out;
    } else {
      EXPECT_NE(r.exitCode, 0) << c.options << "\n" << r.out;
      EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.options << "\n" << r.out;
    }
  }
  // A region reaching past the image is clipped to it: 8 x 4 pixels at scale 2.
  ASSERT_EQ(tamsekCli("show " + kPrint + " -o " + out + " --region 380,370,100,100").exitCode, 0);
  const std::string png = readText(out);
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  // A PNG starts with an 8-byte signature, a 4-byte chunk length and "IHDR", so the big-endian
  // width is at offset 16 and the height at offset 20.
  EXPECT_EQ(be32(16), 16u);
  EXPECT_EQ(be32(20), 8u);
}

TEST(HostileInput, EvalWithoutGenuineOrImpostorPairsGivesNoErrorRates) {
  // One finger with two impressions gives genuine pairs but no impostor pairs; two fingers with
  // one impression each give no genuine pairs.
  const fs::path oneFinger = tempDir("one_finger");
  for (const char* name : {"101_1", "101_2"}) fs::copy_file(kPrints / (std::string(name) + ".tif"), oneFinger / (std::string(name) + ".tif"));
  const fs::path oneImpression = tempDir("one_impression");
  for (const char* name : {"101_1", "102_1"}) fs::copy_file(kPrints / (std::string(name) + ".tif"), oneImpression / (std::string(name) + ".tif"));
  for (const fs::path& set : {oneFinger, oneImpression}) {
    const CliRun r = tamsek::testing::runTamsek("eval " + set.string(), tamsek::testing::Stderr::kDiscard);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const json j = json::parse(r.out);
    // Without both kinds of pairs the error rates are null, and a DET plot is refused with a
    // one-line error.
    EXPECT_TRUE(j["eer"].is_null()) << j.dump();
    EXPECT_TRUE(j["fmr100"].is_null()) << j.dump();
    EXPECT_TRUE(j["zerofmr"].is_null()) << j.dump();
    const CliRun plot = tamsekCli("eval " + set.string() + " --plot " + (set / "det.svg").string());
    expectOneLineError(plot, "cannot draw a DET curve", set.string());
  }
}

TEST(HostileInput, EvalKeepsItsResultsWithOddFileNames) {
  const fs::path dir = tempDir("names");
  // Names that are not UTF-8 (a Latin-1 finger name).
  for (const char* imp : {"1", "2"}) {
    // The names carry the byte 0xE9, which is not valid UTF-8, for two fingers with two
    // impressions each.
    fs::copy_file(kPrints / (std::string("101_") + imp + ".tif"), dir / (std::string("f\xe9_") + imp + ".tif"));
    fs::copy_file(kPrints / (std::string("102_") + imp + ".tif"), dir / (std::string("g\xe9_") + imp + ".tif"));
  }
  const CliRun r = tamsek::testing::runTamsek("eval " + dir.string() + " --details 3", tamsek::testing::Stderr::kDiscard);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const json j = json::parse(r.out);
  // Two fingers give two genuine pairs, and --details 3 lists both of them.
  EXPECT_EQ(j["genuine"], 2);
  EXPECT_EQ(j["lowestGenuine"].size(), 2u);
  // The name is written with the UTF-8 bytes of U+FFFD in place of the invalid byte, so the JSON
  // output stays valid.
  EXPECT_NE(j["lowestGenuine"][0][0].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);  // U+FFFD

  // An impression number beyond any int is named, not a bare library message.
  fs::copy_file(kPrints / "101_3.tif", dir / "f_99999999999999999999.tif");
  // An impression number of 20 digits must be refused with a message that names the file.
  expectOneLineError(tamsekCli("eval " + dir.string()), "impression number of " + (dir / "f_99999999999999999999.tif").string(), "long number");
}

TEST(HostileInput, GalleryIdsMayNotBeNegative) {
  const fs::path dir = tempDir("gallery");
  const fs::path folder = dir / "g";
  fs::create_directories(folder);
  const std::string probe = (dir / "p.tpl").string();
  ASSERT_EQ(tamsekCli("extract " + kPrint + " -o " + probe).exitCode, 0);
  // A gallery folder takes each id from its file name, so -1.tpl gives the id -1, which must be
  // refused with the allowed range.
  fs::copy_file(probe, folder / "-1.tpl");
  expectOneLineError(tamsekCli("identify " + probe + " --gallery " + folder.string()), "FPID 0..2147483647", "folder");
  writeText(dir / "list.txt", "-5 " + probe + "\n");
  // A gallery list with the id -5 is refused the same way, while the id 5 is accepted and reported
  // as the match's fpid.
  expectOneLineError(tamsekCli("identify " + probe + " --gallery " + (dir / "list.txt").string()), "FPID 0..2147483647", "list");
  writeText(dir / "list.txt", "5 " + probe + "\n");
  EXPECT_EQ(json::parse(tamsek::testing::runTamsek("identify " + probe + " --gallery " + (dir / "list.txt").string(),
                                                   tamsek::testing::Stderr::kDiscard).out)["fpid"], 5);
}

}  // namespace

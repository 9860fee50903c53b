// `tamsek identify PROBE --gallery G`: 1:N identification of a probe against a
// template cache filled from a gallery, as the engine's cache members do it.
// G is a folder of files named <FPID>.<ext>, added in file-name order, or a
// text file of "FPID path" lines, added in line order (relative paths are taken
// from the list file's folder; blank lines and lines starting with # are skipped).
// Templates are used as they are; images, feature JSON files and star templates
// become compact templates first (26 registration in the gallery, 29 for the probe).
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "match/compact_template.h"
#include "match/template_cache.h"
#include "match/template_decode.h"
#include "tools/tamsek/commands.h"
#include "tools/tamsek/features_from_file.h"
#include "tools/tamsek/io.h"
#include "tools/tamsek/second_generation.h"

namespace tamsek::cli {

namespace {

namespace fs = std::filesystem;

struct IdentifyOptions {
  std::string probe;
  std::string gallery;
  int threshold = 10;
  int score = 10;
  int threads = 1;
  int generation = 0;  // 10: the second-generation library
};

struct GalleryItem {
  int32_t fpid;
  std::string path;
};

// An FPID: a whole number 0..2^31-1 (negative ids are refused: -1 is the
// cache's "no match").
bool parseFpid(std::string_view text, int32_t& fpid) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, fpid);
  return ec == std::errc() && ptr == end && !text.empty() && fpid >= 0;
}

std::vector<GalleryItem> readGallery(const std::string& gallery) {
  std::vector<GalleryItem> items;
  std::error_code ec;
  if (fs::is_directory(gallery, ec)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(gallery, ec)) {
      const std::string name = e.path().filename().string();
      if (!name.empty() && name[0] != '.' && e.is_regular_file()) files.push_back(e.path());
    }
    if (ec) throw CommandError("cannot list the gallery folder " + gallery + ": " + ec.message());
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& p : files) {
      const std::string name = p.filename().string();
      GalleryItem item{0, p.string()};
      if (!parseFpid(std::string_view(name).substr(0, name.find('.')), item.fpid)) {
        throw CommandError("gallery file not named <FPID>.<ext> with an FPID 0..2147483647: " + p.string());
      }
      items.push_back(std::move(item));
    }
    return items;
  }
  std::istringstream lines(readText(gallery));
  const fs::path base = fs::path(gallery).parent_path();
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const size_t gap = line.find_first_of(" \t", first);
    const size_t start = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    const size_t last = line.find_last_not_of(" \t\r");
    GalleryItem item{0, ""};
    if (start == std::string::npos || !parseFpid(std::string_view(line).substr(first, gap - first), item.fpid)) {
      throw CommandError(gallery + ":" + std::to_string(number) +
                         ": expected \"FPID path\" with an FPID 0..2147483647");
    }
    const fs::path path = line.substr(start, last - start + 1);
    item.path = (path.is_relative() ? base / path : path).string();
    items.push_back(std::move(item));
  }
  return items;
}

// The bytes of a template for the cache: templates with the family mark as
// they are; anything else through its feature set.
std::vector<uint8_t> templateOf(const std::string& path, bool registration) {
  std::vector<uint8_t> bytes = readFile(path, inputLimitFor);
  if (hasTemplateMark(bytes)) {
    if (templateLength(bytes) == 0) throw CommandError("not a readable template: " + path);
    return bytes;
  }
  const LoadedFeatures loaded = featuresFromFile(path);
  uint8_t out[kTemplateBudget];
  const int len = writeCompactTemplate(*loaded.features, registration ? kKindRegistration : kKindVerification,
                                       true, registration ? 26 : 29, out);
  return {out, out + len};
}

// --generation 10: the library's cache (TAMSEK_DB_ADD) and TAMSEK_IDENTIFYTEMP
// with the threshold the engine passes (threshold + 20).
void runSecondGeneration(const IdentifyOptions& o) {
  SecondGeneration library;
  const std::vector<uint8_t> probe = library.templateOf(o.probe);
  size_t entries = 0;
  for (const GalleryItem& item : readGallery(o.gallery)) {
    const int32_t r = library.add(item.fpid, library.templateOf(item.path));
    if (r != 0) throw CommandError("the library's cache refuses " + item.path + " (result " + std::to_string(r) + ")");
    ++entries;
  }
  int32_t processed = 0, score = 0;
  const int32_t fpid = library.identify(probe, o.threshold + 20, processed, score);
  const nlohmann::json j = {{"fpid", fpid}, {"score", score}, {"processed", processed}, {"entries", entries}};
  std::cout << j.dump() << "\n";
}

void run(const IdentifyOptions& o) {
  if (o.generation == 10) return runSecondGeneration(o);
  const std::vector<uint8_t> probe = templateOf(o.probe, false);
  CFPMEMBASE cache;
  for (const GalleryItem& item : readGallery(o.gallery)) {
    if (!addTemplate(&cache, item.fpid, templateOf(item.path, true))) {
      throw CommandError("the cache refuses " + item.path +
                         " (longer than 256 bytes without map rows, or 1024 with them)");
    }
  }
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  if (!ctx) throw CommandError("cannot create a context");
  IdentifyOutput out{o.score, 0, {}};
  const int fpid = identify(&cache, probe, out, o.threshold, ctx.get(), o.threads);
  nlohmann::json candidates = nlohmann::json::array();
  for (const IdentifyCandidate& c : out.candidates) {
    candidates.push_back({{"position", c.position},
                          {"fpid", cache.entries[static_cast<size_t>(c.position)]->fpid},
                          {"score", c.score / 10}});
  }
  if (cache.entries.empty()) out.score = 0;  // nothing was searched
  const nlohmann::json j = {{"fpid", fpid},
                            {"score", out.score},
                            {"processed", out.processed},
                            {"entries", cache.entries.size()},
                            {"candidates", candidates}};
  std::cout << j.dump() << "\n";
}

void registerIdentifyCommand(CLI::App& app) {
  auto opts = std::make_shared<IdentifyOptions>();
  CLI::App* cmd = app.add_subcommand("identify", "Identify a probe in a gallery (1:N through the template cache)");
  cmd->add_option("probe", opts->probe, "Probe: template, feature JSON or image")->required();
  cmd->add_option("--gallery", opts->gallery, "Folder of <FPID>.<ext> files, or a file of \"FPID path\" lines")
      ->required();
  cmd->add_option("--threshold", opts->threshold, "Threshold in tenths of the matcher's score (default 10)");
  cmd->add_option("--score", opts->score, "Minimum score, same units (default 10)");
  cmd->add_option("--threads", opts->threads, "Searching threads (default 1)")->check(CLI::Range(1, 64));
  cmd->add_option("--generation", opts->generation,
                  "10: search the second-generation library's cache (fpslib)")
      ->check(CLI::IsMember({0, 10}));
  cmd->callback([opts] { run(*opts); });
}

const CommandRegistrar kRegistrar(registerIdentifyCommand);

}  // namespace

}  // namespace tamsek::cli

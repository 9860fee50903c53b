// Every ordered pair of the shared prints compared under several matcher
// settings: the codes, scores, rotations, translations and matched minutia
// lists of all comparisons, and the enrollment merges of every finger's first
// three impressions, must stay as recorded, so that the matcher can be
// reorganised without changing one outcome.
//
// pipeline/tests/data/match_checksums.txt holds one line per set and setting:
//   set setting comparisons matches scoreSum outcomeHash
// When matching is changed on purpose, regenerate it with
//   TAMSEK_WRITE_CHECKSUMS=1 ./pipeline_slow_tests --gtest_filter='MatchAll.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extract/extract.h"
#include "match/entry_points.h"
#include "pipeline/tests/extraction_data.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::testing {
namespace {

std::string matchChecksumFile() {
  return std::string(TAMSEK_SOURCE_DIR) + "/pipeline/tests/data/match_checksums.txt";
}

using ContextPtr = std::unique_ptr<Context, int (*)(Context*)>;

// Extracts fingers 101 to 110, impressions 1 to 8, in that order, with one shared context. Poor
// images are kept too, so print i is always finger 101 + i / 8, impression i % 8 + 1, which the
// merge loop below relies on.
std::vector<std::unique_ptr<FeatureSet>> extractSet(const std::string& set) {
  std::vector<std::unique_ptr<FeatureSet>> prints;
  ContextPtr ctx(createContext(), freeContext);
  for (int finger = 101; finger <= 110; ++finger) {
    for (int impression = 1; impression <= 8; ++impression) {
      const std::string name = std::to_string(finger) + "_" + std::to_string(impression);
      cli::GreyImage image =
          cli::readGreyImage(std::string(TAMSEK_DATA_DIR) + "/" + set + "/" + name + ".tif");
      std::vector<uint8_t*> rows = image.rows();
      auto f = std::make_unique<FeatureSet>();
      clearFeatureSet(*f);
      const int rc = extract(image.width, image.height, rows.data(), 500, f.get(), ctx.get());
      EXPECT_TRUE(rc == kOk || rc == kPoorImage) << set << " " << name << ": " << rc;
      prints.push_back(std::move(f));
    }
  }
  return prints;
}

struct Setting {
  const char* name;
  // Each pair is a code and value passed to setParameter; a rejected one fails the test but the
  // comparisons still run.
  std::vector<std::pair<int, int>> parameters;  // applied in order to a fresh context
};

// Each name becomes part of the recorded key, so renaming a setting makes its recorded line
// unfindable.
const std::vector<Setting>& settings() {
  static const std::vector<Setting> all = {
      {"default", {}},
      {"mode1", {{210, 1}}},
      {"mode2", {{210, 2}}},
      {"preset300", {{1000, 300}}},
      {"preset700-core", {{1000, 700}}},
      {"pairs-by-reference", {{20020, 0}}},
      {"large-database", {{220, 256}}},
      {"rotation10", {{201, 10}}},
  };
  return all;
}

std::string outcomeLine(const std::string& set, const Setting& setting,
                        const std::vector<std::unique_ptr<FeatureSet>>& prints) {
  // A fresh context per setting keeps one setting's parameters and warmed work area from reaching
  // the next.
  ContextPtr ctx(createContext(), freeContext);
  for (const auto& [code, value] : setting.parameters) {
    EXPECT_EQ(setParameter(code, value, ctx.get()), kOk) << setting.name;
  }
  auto result = std::make_unique<MatchResult>();
  uint64_t hash = fnv1a(nullptr, 0);
  int comparisons = 0, matches = 0;
  int64_t scoreSum = 0;
  for (size_t i = 0; i < prints.size(); ++i) {
    for (size_t j = 0; j < prints.size(); ++j) {
      // Every ordered pair except a print with itself: 80 × 79 = 6320 comparisons per setting,
      // each chained into one hash in a fixed order.
      if (i == j) continue;
      // The result object is reused, so the request and count are reset each time so that no
      // earlier comparison's values are hashed.
      result->request = kRequestPairs;
      result->pairCount = 0;
      const int code = compareFeatureSets(prints[i].get(), prints[j].get(), result.get(), ctx.get());
      const int32_t fields[6] = {code, result->score, result->rotation, result->translationX,
                                 result->translationY, result->pairCount};
      hash = fnv1a(reinterpret_cast<const uint8_t*>(fields), sizeof fields, hash);
      // Bounds the hashed bytes to the lists' capacity; a negative count hashes nothing, and a
      // count of 12 hashes 24 bytes of each list.
      const size_t pairs = static_cast<size_t>(std::clamp(result->pairCount, 0, kMaxMatchedPairs));
      hash = fnv1a(reinterpret_cast<const uint8_t*>(result->referenceMinutia), pairs * 2, hash);
      hash = fnv1a(reinterpret_cast<const uint8_t*>(result->probeMinutia), pairs * 2, hash);
      ++comparisons;
      matches += code == kOk;
      scoreSum += result->score;
    }
  }
  // Enrollment merges use the matched minutia lists and the moved probes.
  for (size_t finger = 0; finger + 2 < prints.size(); finger += 8) {
    const FeatureSet* samples[3] = {prints[finger].get(), prints[finger + 1].get(),
                                    prints[finger + 2].get()};
    auto merged = std::make_unique<FeatureSet>();
    clearFeatureSet(*merged);
    const int frame = mergeEnrollment(3, samples, merged.get(), ctx.get());
    // The returned frame is hashed even when negative, so a failing merge still changes the
    // outcome.
    hash = fnv1a(reinterpret_cast<const uint8_t*>(&frame), sizeof frame, hash);
    if (frame >= 0) {
      uint8_t bytes[kTemplateBudget];
      const int length = writeCompactTemplate(*merged, kKindRegistration, true, 26, bytes);
      // A negative length hashes nothing instead of converting to a huge size.
      hash = fnv1a(bytes, static_cast<size_t>(std::max(length, 0)), hash);
    }
  }
  char line[256];
  // The set and setting names come first, so together they form the lookup key.
  std::snprintf(line, sizeof line, "%s %s %d %d %" PRId64 " %016" PRIx64, set.c_str(), setting.name,
                comparisons, matches, scoreSum, hash);
  return line;
}

TEST(MatchAll, EveryComparisonAndMergeGivesTheRecordedOutcome) {
  std::vector<std::string> lines;
  // Two sets × eight settings give 16 lines.
  for (const std::string set : {"fvc2002_db1_b", "fvc2002_db4_b"}) {
    const auto prints = extractSet(set);
    ASSERT_EQ(prints.size(), 80u);
    for (const Setting& setting : settings()) lines.push_back(outcomeLine(set, setting, prints));
  }
  // Writing mode records the new lines and skips the comparison.
  if (std::getenv("TAMSEK_WRITE_CHECKSUMS")) {
    std::ofstream out(matchChecksumFile());
    out << "# set setting comparisons matches scoreSum outcomeHash\n";
    for (const std::string& line : lines) out << line << "\n";
    std::printf("wrote %s\n", matchChecksumFile().c_str());
    return;
  }
  std::map<std::string, std::string> recorded;
  std::ifstream in(matchChecksumFile());
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    // The key ends at the second space, e.g. "fvc2002_db1_b default"; a line with one space gives
    // npos, which keeps the whole line.
    const size_t second = text.find(' ', text.find(' ') + 1);
    recorded[text.substr(0, second)] = text;
  }
  for (const std::string& line : lines) {
    const std::string key = line.substr(0, line.find(' ', line.find(' ') + 1));
    const auto it = recorded.find(key);
    // A missing line fails but the remaining lines are still compared.
    if (it == recorded.end()) {
      ADD_FAILURE() << key << " is not recorded in " << matchChecksumFile();
      continue;
    }
    // The whole line is compared, so any changed count, score sum or hash shows here.
    EXPECT_EQ(line, it->second) << "matching outcomes changed; when that is intended, rerun with "
                                   "TAMSEK_WRITE_CHECKSUMS=1 (pipeline_slow_tests)";
  }
}

}  // namespace
}  // namespace tamsek::testing

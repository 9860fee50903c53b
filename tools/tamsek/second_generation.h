// The second-generation algorithm as a host gets it: the run-time library
// (fpslib) loaded from its folder and called through its exported functions,
// as the engine loads and calls it. Used by the `--generation 10` paths of
// extract, match, identify and eval.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sensor/algorithm_library.h"

namespace tamsek::cli {

class SecondGeneration {
 public:
  // Loads the library from `folder` (empty: the "modules" folder beside the
  // program's own folder, else the build's module folder). Throws CommandError.
  explicit SecondGeneration(std::filesystem::path folder = {});
  ~SecondGeneration();
  SecondGeneration(const SecondGeneration&) = delete;
  SecondGeneration& operator=(const SecondGeneration&) = delete;

  struct Extracted {
    std::vector<std::uint8_t> bytes;  // the template (empty when extraction failed)
    std::int32_t result = 0;          // TAMSEK_EXTRACT's result (length, or a negative error)
    std::int32_t quality = 0;         // TAMSEK_GETLASTQUALITY right after
  };
  // Extracts an image file (whole image, as the engine hands a capture over).
  Extracted extractImage(const std::string& path);
  // A file's template: a second-generation template as it is, an image
  // through extraction (`extracted`, when given, tells which). Throws
  // CommandError when neither gives a template.
  std::vector<std::uint8_t> templateOf(const std::string& path, bool* extracted = nullptr);

  // TAMSEK_VERIFY's score with the threshold lowered to 1 (the raw score; 0
  // below 1). Throws CommandError for refused templates.
  std::int32_t score(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
  // TAMSEK_VERIFY with the threshold `threshold` (TAMSEK_MATCHINGPARAM).
  std::int32_t verify(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::int32_t threshold);
  // TAMSEK_DB_ADD / TAMSEK_IDENTIFYTEMP on the library's cache.
  std::int32_t add(std::int32_t id, const std::vector<std::uint8_t>& bytes);
  std::int32_t identify(const std::vector<std::uint8_t>& probe, std::int32_t threshold, std::int32_t& processed,
                        std::int32_t& score);

 private:
  std::int32_t contextFor(int width, int height);
  std::int32_t mainContext();
  std::filesystem::path folder_;
  std::unique_ptr<sensor::AlgorithmLibrary> library_;
  std::map<std::pair<int, int>, std::int32_t> bySize_;  // extraction contexts per image size
};

}  // namespace tamsek::cli

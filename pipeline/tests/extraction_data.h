// Whole extraction on the shared FVC2002 DB1_B prints (388 x 374, 500 dpi):
// what must hold for every print, and a fingerprint of every output so that
// runs and builds (Release, sanitizers) can be compared byte for byte.
//
// pipeline/tests/data/extraction_checksums.txt holds one line per image:
//   name result minutiae singular density templateLength templateHash imageHash minutiaHash
// When extraction is changed on purpose, regenerate it with
//   TAMSEK_WRITE_CHECKSUMS=1 ./pipeline_slow_tests --gtest_filter='ExtractionAll.*'
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/orientation.h"
#include "match/compact_template.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::testing {

inline std::string checksumFile() {
  return std::string(TAMSEK_SOURCE_DIR) + "/pipeline/tests/data/extraction_checksums.txt";
}

// FNV-1a, 64 bits: a fingerprint of output bytes for comparison only.
inline uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 14695981039346656037ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct ExtractionOutcome {
  std::string name;
  int result = 0;
  int minutiae = 0, singular = 0, density = 0, length = 0;
  uint64_t templateHash = 0, imageHash = 0, minutiaHash = 0;

  std::string line() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s %d %d %d %d %d %016" PRIx64 " %016" PRIx64 " %016" PRIx64,
                  name.c_str(), result, minutiae, singular, density, length, templateHash, imageHash,
                  minutiaHash);
    return buf;
  }
};

// Runs extraction as the engine does (default context, 500 dpi, version 29
// template) and checks what holds for every print.
inline ExtractionOutcome extractPrint(const std::string& name) {
  ExtractionOutcome o;
  o.name = name;
  const cli::GreyImage original =
      cli::readGreyImage(std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/" + name + ".tif");
  cli::GreyImage image = original;
  const int w = image.width, h = image.height;
  std::vector<uint8_t*> rows = image.rows();

  // The foreground as segmentation leaves it, for the checks below.
  struct Mask : StageObserver {
    void stageDone(const StageView& v) override {
      if (v.step != kStepForegroundShape) return;
      background.assign(static_cast<size_t>(v.width) * v.height, 0);
      for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x)
          background[static_cast<size_t>(y) * v.width + x] = (v.b[y][x] & kBackgroundBit) != 0;
    }
    std::vector<uint8_t> background;
  } mask;
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  o.result = extractWithStages(w, h, rows.data(), 500, f.get(), ctx.get(), &mask);
  EXPECT_TRUE(o.result == kOk || o.result == kPoorImage) << name << ": " << o.result;
  o.minutiae = f->minutiaCount;
  o.singular = f->singularCount;
  o.density = f->density;

  // Minutiae: kept ones only, in row order, well inside the image and the print.
  EXPECT_GE(f->minutiaCount, 0);
  EXPECT_LE(f->minutiaCount, kMaxMinutiae);
  for (int i = 0; i < f->minutiaCount; ++i) {
    const int x = f->x[i], y = f->y[i];
    EXPECT_TRUE(x >= 10 && y >= 10 && x + 10 < w && y + 10 < h) << name << " " << x << "," << y;
    EXPECT_TRUE(f->direction[i] >= 0 && f->direction[i] < 240) << name;
    EXPECT_TRUE(f->type[i] == 0 || f->type[i] == 1) << name;
    EXPECT_TRUE(f->variation[i] >= 0 && f->variation[i] <= 255) << name;
    if (i > 0) {
      EXPECT_TRUE(f->y[i - 1] < y || (f->y[i - 1] == y && f->x[i - 1] < x)) << name;
    }
    if (!mask.background.empty()) {
      EXPECT_FALSE(mask.background[static_cast<size_t>(y) * w + x]) << name << " in the background";
    }
  }
  // The image ends as the final binary image, the background white.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = image.row(y)[x];
      if (v != 0 && v != 255) {
        ADD_FAILURE() << name << ": grey value " << int(v) << " left at " << y << "," << x;
        y = h;
        break;
      }
      if (!mask.background.empty() && mask.background[static_cast<size_t>(y) * w + x] && v != 255) {
        ADD_FAILURE() << name << ": black background pixel at " << y << "," << x;
        y = h;
        break;
      }
    }

  uint8_t bytes[kTemplateBudget];
  o.length = writeCompactTemplate(*f, kKindVerification, true, 29, bytes);
  o.templateHash = fnv1a(bytes, static_cast<size_t>(o.length));
  o.imageHash = fnv1a(image.pixels.data(), image.pixels.size());
  uint64_t m = fnv1a(nullptr, 0);
  for (int i = 0; i < f->minutiaCount; ++i) {
    const int32_t fields[5] = {f->x[i], f->y[i], f->direction[i], f->type[i], f->variation[i]};
    m = fnv1a(reinterpret_cast<const uint8_t*>(fields), sizeof fields, m);
  }
  o.minutiaHash = m;

  // A second run on the untouched image gives the same bytes.
  cli::GreyImage again = original;
  std::vector<uint8_t*> rows2 = again.rows();
  auto f2 = std::make_unique<FeatureSet>();
  clearFeatureSet(*f2);
  EXPECT_EQ(extract(w, h, rows2.data(), 500, f2.get(), ctx.get()), o.result) << name;
  uint8_t bytes2[kTemplateBudget];
  const int length2 = writeCompactTemplate(*f2, kKindVerification, true, 29, bytes2);
  EXPECT_EQ(length2, o.length) << name;
  EXPECT_EQ(fnv1a(bytes2, static_cast<size_t>(length2)), o.templateHash) << name << ": second run differs";
  EXPECT_EQ(again.pixels, image.pixels) << name << ": second run differs";
  return o;
}

// The recorded lines by image name.
inline std::map<std::string, std::string> recordedChecksums() {
  std::map<std::string, std::string> lines;
  std::ifstream in(checksumFile());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines[line.substr(0, line.find(' '))] = line;
  }
  return lines;
}

// Compares the outcomes with the recorded lines, or rewrites the file when
// TAMSEK_WRITE_CHECKSUMS is set.
inline void compareWithRecorded(const std::vector<ExtractionOutcome>& outcomes) {
  if (std::getenv("TAMSEK_WRITE_CHECKSUMS")) {
    std::ofstream out(checksumFile());
    out << "# name result minutiae singular density templateLength templateHash imageHash "
           "minutiaHash\n";
    for (const ExtractionOutcome& o : outcomes) out << o.line() << "\n";
    std::printf("wrote %s\n", checksumFile().c_str());
    return;
  }
  const auto recorded = recordedChecksums();
  for (const ExtractionOutcome& o : outcomes) {
    const auto it = recorded.find(o.name);
    if (it == recorded.end()) {
      ADD_FAILURE() << o.name << " is not recorded in " << checksumFile();
      continue;
    }
    EXPECT_EQ(o.line(), it->second)
        << "extraction output changed; when that is intended, rerun with TAMSEK_WRITE_CHECKSUMS=1 "
           "over the whole set (pipeline_slow_tests)";
  }
}

}  // namespace tamsek::testing

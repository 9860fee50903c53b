// Plausibility checks of steps 1-9 on the shared real fingerprint images
// (388 x 374, about 500 dpi, the print roughly in the middle with empty margins).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/orientation.h"
#include "tools/tamsek/image_io.h"

namespace tamsek {

// TAMSEK_DATA_DIR must be defined at build time. Each image is read as
// <dir>/fvc2002_db1_b/<name>.tif.
inline std::string realImagePath(const std::string& name) {
  return std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/" + name + ".tif";
}

// These are the values the slow and fast tests aggregate or compare per print.
struct RealImageOutcome {
  int result = 0;
  int mean = -1;             // M
  double foreground = 0;     // fraction of the image
  int singular = 0;
  int cores = 0;
  int coreX = -1, coreY = -1;  // the first core
};

// Runs extraction on one image and checks what holds for every print.
inline RealImageOutcome checkRealImage(const std::string& name) {
  // The observer overwrites mean at every stage, so it keeps the last value reported. It copies
  // the B map only at the foreground-shape step, into a contiguous w*h buffer that can still be
  // read after extraction returns.
  struct Keep : StageObserver {
    void stageDone(const StageView& v) override {
      mean = v.meanUnreliability;
      if (v.step != kStepForegroundShape) return;
      w = v.width;
      h = v.height;
      b.resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) std::copy(v.b[y], v.b[y] + w, b.begin() + static_cast<size_t>(y) * w);
    }
    int mean = -1, w = 0, h = 0;
    std::vector<uint8_t> b;
  } keep;
  RealImageOutcome out;
  cli::GreyImage image = cli::readGreyImage(realImagePath(name));
  std::vector<uint8_t*> rows = image.rows();
  // freeContext is the deleter, so the context is released on every path, including the early
  // return when segmentation was never reported.
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  // 500 matches the stated resolution of the images in dots per inch.
  out.result = extractWithStages(image.width, image.height, rows.data(), 500, f.get(), ctx.get(), &keep);
  out.mean = keep.mean;
  EXPECT_TRUE(out.result == kOk || out.result == kPoorImage) << name << ": " << out.result;
  // The result should be kOk exactly when M is below 120, and kPoorImage otherwise.
  EXPECT_EQ(out.result == kOk, out.mean < 120) << name;
  // The block maps use integer division by 16, so a 388 x 374 image gives a 24 x 23 map.
  EXPECT_EQ(f->mapWidth, image.width / 16);
  EXPECT_EQ(f->mapHeight, image.height / 16);
  if (keep.b.empty()) {
    ADD_FAILURE() << name << ": segmentation never reported";
    return out;
  }
  auto background = [&](int y, int x) { return (keep.b[static_cast<size_t>(y) * keep.w + x] & kBackgroundBit) != 0; };
  int64_t fg = 0;
  for (uint8_t v : keep.b) fg += (v & kBackgroundBit) ? 0 : 1;
  out.foreground = static_cast<double>(fg) / static_cast<double>(keep.b.size());
  // The print is foreground, the empty margins are not.
  EXPECT_GT(out.foreground, 0.15) << name;
  EXPECT_LT(out.foreground, 0.85) << name;
  // The four points lie 2 pixels in from each corner, inside the empty margins, so each must be
  // background.
  for (const auto& [y, x] : {std::pair{2, 2}, {2, keep.w - 3}, {keep.h - 3, 2}, {keep.h - 3, keep.w - 3}})
    EXPECT_TRUE(background(y, x)) << name << " corner " << y << "," << x;
  out.singular = f->singularCount;
  for (int k = 0; k < f->singularCount; ++k) {
    const int x = f->singularX[k], y = f->singularY[k], t = f->singularType[k];
    // Every singular point must sit at least 16 pixels inside every edge.
    EXPECT_TRUE(x >= 16 && y >= 16 && x <= image.width - 17 && y <= image.height - 17) << name;
    EXPECT_TRUE(t == 1 || t == -1 || t == 2 || t == -2) << name << " type " << t;
    EXPECT_FALSE(background(y, x)) << name << ": singular point outside the foreground";
    // out.cores++ == 0 is true only for the first core found. That fixes its position while every
    // core is still counted.
    if (t == 1 && out.cores++ == 0) {
      out.coreX = x;
      out.coreY = y;
    }
  }
  return out;
}

}  // namespace tamsek

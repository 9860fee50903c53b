// Real prints of the shared optical set for the second-generation tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>

#include "fps/extractor.h"
#include "fps/verify.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::fps::test {

inline std::string printPath(const std::string& name) {
  return std::string(TAMSEK_DATA_DIR) + "/fvc2002_db1_b/" + name + ".tif";
}

inline bool havePrints() { return std::filesystem::exists(printPath("101_1")); }

inline cli::GreyImage loadImage(const std::string& name) { return cli::readGreyImage(printPath(name)); }

inline Print extractImage(const cli::GreyImage& image) {
  std::unique_ptr<Context, int (*)(Context*)> ctx(createExtractionContext(), freeContext);
  Print p;
  EXPECT_EQ(extractPrint(image.width, image.height, image.pixels.data(), 500, ctx.get(), p), 0);
  return p;
}

inline Print extractNamed(const std::string& name) { return extractImage(loadImage(name)); }

inline PreparedTemplate prepared(const Print& p) {
  TemplateContent c;
  c.views.push_back(p);
  PreparedTemplate t;
  prepareTemplate(c, t);
  return t;
}

// The image turned by `degrees` about its centre onto a canvas large enough
// for every turn, white (background) where the image does not reach;
// bilinear sampling.
inline cli::GreyImage rotated(const cli::GreyImage& in, int degrees) {
  const int side = static_cast<int>(std::ceil(std::hypot(in.width, in.height))) + 2;
  cli::GreyImage out(side, side, 255);
  const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  const double cx = in.width / 2.0, cy = in.height / 2.0, ox = side / 2.0, oy = side / 2.0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double dx = x - ox, dy = y - oy;
      const double sx = c * dx + s * dy + cx, sy = -s * dx + c * dy + cy;
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= in.width || y0 + 1 >= in.height) continue;
      const double fx = sx - x0, fy = sy - y0;
      const double v = (1 - fx) * (1 - fy) * in.row(y0)[x0] + fx * (1 - fy) * in.row(y0)[x0 + 1] +
                       (1 - fx) * fy * in.row(y0 + 1)[x0] + fx * fy * in.row(y0 + 1)[x0 + 1];
      out.row(y)[x] = static_cast<std::uint8_t>(std::lround(v));
    }
  }
  return out;
}

}  // namespace tamsek::fps::test

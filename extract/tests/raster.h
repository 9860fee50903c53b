// Small owned images for the stage tests, with drawing helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/image.h"

namespace tamsek::testing {

// Owns a w x h row-major pixel buffer together with a table of pointers to each row. image() hands
// out that table, so an Image taken from a Raster is valid only while the Raster lives.
class Raster {
 public:
  Raster(int w, int h, uint8_t fill = 0)
      : w(w), h(h), pixels(static_cast<size_t>(w) * h, fill), rows(static_cast<size_t>(h)) {
    for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<size_t>(y) * w;
  }
  // Delegating to the sizing constructor builds a row table that points into this object's own
  // buffer. Copying only the pixels keeps it that way. An implicit copy would have left rows
  // pointing into o. Assignment is deleted because it would need the same care.
  Raster(const Raster& o) : Raster(o.w, o.h) { pixels = o.pixels; }
  Raster& operator=(const Raster&) = delete;

  // Rows of text: '#' is black (0), anything else white (255).
  static Raster fromText(const std::vector<std::string>& lines) {
    // The width comes from the first line, so every line must be at least that long.
    Raster r(static_cast<int>(lines[0].size()), static_cast<int>(lines.size()), 255);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) r.rows[y][x] = lines[y][x] == '#' ? 0 : 255;
    return r;
  }
  std::vector<std::string> toText() const {
    std::vector<std::string> out;
    for (int y = 0; y < h; ++y) {
      std::string s;
      // Only the value 0 prints as '#'. Grey values other than 0 come back as '.', and fromText
      // would read them back as 255.
      for (int x = 0; x < w; ++x) s += rows[y][x] == 0 ? '#' : '.';
      out.push_back(s);
    }
    return out;
  }

  Image image() { return rows.data(); }
  uint8_t& at(int y, int x) { return rows[y][x]; }
  uint8_t at(int y, int x) const { return rows[y][x]; }
  // Black digital segment from (x0, y0) to (x1, y1), both ends included.
  void segment(int x0, int y0, int x1, int y1, uint8_t v = 0) {
    // The loop takes one step per pixel along the longer span. For (0,0) to (4,2), n is 4 and y
    // runs 0, 1, 1, 2, 2, because lround rounds 0.5 and 1.5 away from zero.
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i) {
      // When both ends coincide n is 0, and t = 0 draws the single point without dividing by zero.
      const double t = n ? static_cast<double>(i) / n : 0.0;
      const int x = x0 + static_cast<int>(std::lround((x1 - x0) * t));
      const int y = y0 + static_cast<int>(std::lround((y1 - y0) * t));
      rows[y][x] = v;
    }
  }
  int count(uint8_t v) const {
    int n = 0;
    for (uint8_t p : pixels) n += p == v;
    return n;
  }

  int w, h;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t*> rows;
};

}  // namespace tamsek::testing

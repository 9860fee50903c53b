// A small owning image for tests: pixels plus the row pointers the stages take.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.h"

namespace tamsek {

struct Grid {
  Grid() = default;
  Grid(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, fill), rowPtrs(h_) {
    for (int y = 0; y < h; ++y) rowPtrs[y] = px.data() + static_cast<size_t>(y) * w;
  }
  Grid(const Grid& o) : Grid(o.w, o.h) { px = o.px; }
  Grid& operator=(const Grid&) = delete;
  uint8_t& at(int y, int x) { return px[static_cast<size_t>(y) * w + x]; }
  uint8_t at(int y, int x) const { return px[static_cast<size_t>(y) * w + x]; }
  Image rows() { return rowPtrs.data(); }
  const uint8_t* const* rows() const { return rowPtrs.data(); }
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  std::vector<uint8_t*> rowPtrs;
};

}  // namespace tamsek

// The engine's 8-bit grey bitmap: the last processed image (CurrentImage) and
// every image the engine builds from buffers, files and bitmaps. Its palette is
// implied: 256 entries, entry i = grey i. Plain value type; not shared between
// threads by itself (the engine decides who may touch its CurrentImage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamsek::engine {

struct GreyBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height, top row first, no padding

  GreyBitmap() = default;
  GreyBitmap(int w, int h, std::uint8_t fill = 0)
      : width(w > 0 ? w : 0), height(h > 0 ? h : 0), pixels(static_cast<std::size_t>(width) * height, fill) {}

  bool empty() const { return pixels.empty(); }
  std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
  const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
  std::uint8_t at(int x, int y) const { return row(y)[x]; }
};

}  // namespace tamsek::engine

#include "engine/drawing.h"

#include <cstdlib>
#include <utility>

namespace tamsek::engine {

void printImageAt(DeviceContext& dc, const GreyBitmap& image, int x, int y, int width, int height) {
  if (image.empty() || width <= 0 || height <= 0) return;
  dc.stretchImage(image, x, y, width, height);
}

void printImageEllipseAt(DeviceContext& dc, const GreyBitmap& image, int x, int y, int width, int height,
                         Rgb background) {
  if (image.empty() || width <= 0 || height <= 0) return;
  const GreyBitmap copy = image;  // the capture thread may replace the image meanwhile
  dc.stretchImage(copy, x, y, width, height);
  dc.settle();
  const Rect frame{x - 1, y - 1, x + width + 1, y + height + 1};
  dc.frameRect(frame, kFrameRed);
  dc.ellipseOutline({x + 1, y + 1, x + width - 1, y + height - 1}, kFrameRed);
  dc.floodFill(x + 1, y + 1, background, kFrameRed);
  dc.frameRect(frame, background);
  dc.restoreObjects();
}

RgbCanvas::RgbCanvas(int width, int height, Rgb fill)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0),
      rgb_(static_cast<std::size_t>(width_) * height_ * 3) {
  for (std::size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = fill.r;
    rgb_[i + 1] = fill.g;
    rgb_[i + 2] = fill.b;
  }
}

Rgb RgbCanvas::at(int x, int y) const {
  if (!inside(x, y)) return {};
  const std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  return {p[0], p[1], p[2]};
}

void RgbCanvas::set(int x, int y, Rgb colour) {
  if (!inside(x, y)) return;
  std::uint8_t* p = rgb_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

// Delete-scans stretching keeps, for every destination pixel, the source pixel
// its position falls on (nearest neighbour, no averaging).
void RgbCanvas::stretchImage(const GreyBitmap& image, int x, int y, int width, int height) {
  if (image.empty() || width <= 0 || height <= 0) return;
  for (int dy = 0; dy < height; ++dy) {
    const int ty = y + dy;
    if (ty < 0 || ty >= height_) continue;
    const int sy = static_cast<int>(static_cast<std::int64_t>(dy) * image.height / height);
    const std::uint8_t* source = image.row(sy);
    for (int dx = 0; dx < width; ++dx) {
      const int tx = x + dx;
      if (tx < 0 || tx >= width_) continue;
      const std::uint8_t g = source[static_cast<std::int64_t>(dx) * image.width / width];
      set(tx, ty, {g, g, g});
    }
  }
}

void RgbCanvas::frameRect(const Rect& r, Rgb brush) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  for (int x = r.left; x < r.right; ++x) {
    set(x, r.top, brush);
    set(x, r.bottom - 1, brush);
  }
  for (int y = r.top; y < r.bottom; ++y) {
    set(r.left, y, brush);
    set(r.right - 1, y, brush);
  }
}

// The ellipse inscribed in the pixels left..right-1 x top..bottom-1, traced by
// an integer error walk of its four quadrants at once. The outline is
// 8-connected, so a 4-connected fill never leaks through it.
void RgbCanvas::ellipseOutline(const Rect& r, Rgb pen) {
  std::int64_t x0 = r.left, y0 = r.top, x1 = r.right - 1, y1 = r.bottom - 1;
  if (x1 < x0 || y1 < y0) return;
  std::int64_t a = x1 - x0, b = y1 - y0, b1 = b & 1;
  std::int64_t dx = 4 * (1 - a) * b * b, dy = 4 * (b1 + 1) * a * a;
  std::int64_t err = dx + dy + b1 * a * a;
  y0 += (b + 1) / 2;
  y1 = y0 - b1;
  const std::int64_t a8 = 8 * a * a, b8 = 8 * b * b;
  auto plot = [&](std::int64_t px, std::int64_t py) { set(static_cast<int>(px), static_cast<int>(py), pen); };
  do {
    plot(x1, y0);
    plot(x0, y0);
    plot(x0, y1);
    plot(x1, y1);
    const std::int64_t e2 = 2 * err;
    if (e2 <= dy) {
      ++y0;
      --y1;
      err += dy += a8;
    }
    if (e2 >= dx || 2 * err > dy) {
      ++x0;
      --x1;
      err += dx += b8;
    }
  } while (x0 <= x1);
  while (y0 - y1 < b) {  // a flat ellipse stops early: finish its tips
    plot(x0 - 1, y0);
    plot(x1 + 1, y0++);
    plot(x0 - 1, y1);
    plot(x1 + 1, y1--);
  }
}

// 4-connected fill bounded by the border colour (GDI's border flood fill),
// with an explicit stack and a visited map so that a fill colour equal to
// colours already present cannot loop.
void RgbCanvas::floodFill(int x, int y, Rgb fill, Rgb border) {
  if (!inside(x, y) || at(x, y) == border) return;
  std::vector<bool> seen(static_cast<std::size_t>(width_) * height_, false);
  std::vector<std::pair<int, int>> stack{{x, y}};
  while (!stack.empty()) {
    auto [px, py] = stack.back();
    stack.pop_back();
    if (!inside(px, py)) continue;
    const std::size_t index = static_cast<std::size_t>(py) * width_ + px;
    if (seen[index] || at(px, py) == border) continue;
    seen[index] = true;
    set(px, py, fill);
    stack.push_back({px + 1, py});
    stack.push_back({px - 1, py});
    stack.push_back({px, py + 1});
    stack.push_back({px, py - 1});
  }
}

}  // namespace tamsek::engine

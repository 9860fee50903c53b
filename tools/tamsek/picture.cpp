/*
 * Draws onto an RGB canvas kept as one byte vector, three bytes per pixel, row after row. Every
 * drawing call ends in set, which is blend at full weight, and blend drops any pixel outside the
 * canvas, so shapes may reach past the edges. Lines, markers, arrows and oriented segments are
 * built from line, which uses point for thick strokes. Text turns the stroke font's rectangles
 * into filled pixel blocks. writePng hands the finished bytes to the grey/RGB PNG writer as
 * three-channel data.
 */
#include "tools/tamsek/picture.h"

#include <cstdlib>
#include <vector>

// The stroke font: a header of static functions that turn text into rectangles.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

#include "core/angles.h"
#include "core/tables.h"
#include "tools/tamsek/image_io.h"

namespace tamsek::cli {

// A negative width or height gives an empty canvas rather than a negative-sized buffer.
Picture::Picture(int width, int height, Rgb background)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0),
      rgb_(static_cast<size_t>(width_) * height_ * 3) {
  for (size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = background.r;
    rgb_[i + 1] = background.g;
    rgb_[i + 2] = background.b;
  }
}

// rows must hold at least height() rows of width() bytes each; every grey value v becomes the
// pixel (v, v, v).
void Picture::setGrey(const uint8_t* const* rows) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const uint8_t v = rows[y][x];
      set(x, y, Rgb{v, v, v});
    }
}

// Clipping happens here, so every caller of set and blend may pass any coordinates.
void Picture::blend(int x, int y, Rgb c, int weight) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  if (weight < 0) weight = 0;
  if (weight > 256) weight = 256;
  uint8_t* p = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
  // Fixed-point mix in 256ths: for example p 100, colour 200 and weight 128 give (100 * 128 + 200
  // * 128) >> 8 = 150, while weight 256 gives the colour exactly.
  p[0] = static_cast<uint8_t>((p[0] * (256 - weight) + c.r * weight) >> 8);
  p[1] = static_cast<uint8_t>((p[1] * (256 - weight) + c.g * weight) >> 8);
  p[2] = static_cast<uint8_t>((p[2] * (256 - weight) + c.b * weight) >> 8);
}

Rgb Picture::at(int x, int y) const {
  // Reads outside the canvas give black instead of failing.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return colours::kBlack;
  const uint8_t* p = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
  return Rgb{p[0], p[1], p[2]};
}

void Picture::line(int x0, int y0, int x1, int y1, Rgb colour, int thickness) {
  // Thickness 2 or 3 gives radius 1, a disc three pixels across at each step; thickness 1 or less
  // sets single pixels.
  const int radius = thickness > 1 ? thickness / 2 : 0;
  // Bresenham, both ends included.
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    if (radius) point(x0, y0, colour, radius);
    else set(x0, y0, colour);
    // The end test comes after drawing, so the end point is drawn too.
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

int Picture::textWidth(const std::string& text, int scale) {
  // The font takes a non-const char pointer, so it gets a copy of the text.
  std::string copy = text;
  return stb_easy_font_width(copy.data()) * scale;
}

void Picture::text(int x, int y, const std::string& text, Rgb colour, int scale, int align,
                   bool vertical) {
  if (text.empty() || scale < 1) return;
  std::string copy = text;
  // Each rectangle is four vertices of 16 bytes (x, y, z as floats, then a colour);
  // the font needs at most about 270 bytes per character.
  std::vector<char> buffer(copy.size() * 300 + 64);
  unsigned char rgba[4] = {colour.r, colour.g, colour.b, 255};
  // The text is laid out at the origin and placed afterwards, so alignment and rotation are
  // applied in canvas space.
  const int quads = stb_easy_font_print(0, 0, copy.data(), rgba, buffer.data(), static_cast<int>(buffer.size()));
  const int width = textWidth(text, scale);
  // Centre alignment moves the text back by half its width: for a width of 40 the shift is 20.
  const int shift = align < 0 ? 0 : align == 0 ? width / 2 : width;
  for (int q = 0; q < quads; ++q) {
    // Each rectangle takes 64 bytes, so floats 8 and 9 are the x and y of the third vertex, the
    // corner opposite the first.
    const float* v = reinterpret_cast<const float*>(buffer.data() + static_cast<size_t>(q) * 64);
    // Corners 0 and 2 are opposite.
    const int x0 = static_cast<int>(v[0]) * scale, y0 = static_cast<int>(v[1]) * scale;
    const int x1 = static_cast<int>(v[8]) * scale, y1 = static_cast<int>(v[9]) * scale;
    for (int fy = y0; fy < y1; ++fy) {
      for (int fx = x0; fx < x1; ++fx) {
        // Vertical text maps font y to canvas x and font x to negative canvas y, so it reads from
        // the bottom up, with alignment applied along y.
        if (vertical) set(x + fy, y + shift - fx, colour);
        else set(x - shift + fx, y + fy, colour);
      }
    }
  }
}

void Picture::point(int x, int y, Rgb colour, int radius) {
  // Keeps offsets with dx² + dy² ≤ radius², a filled disc; radius 0 leaves only the centre pixel.
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx)
      if (dx * dx + dy * dy <= radius * radius) set(x + dx, y + dy, colour);
}

void Picture::marker(int x, int y, Marker kind, Rgb colour, int size) {
  const int s = size;
  switch (kind) {
    case Marker::kCircle: {
      // Midpoint circle.
      int px = s, py = 0, err = 1 - s;
      // Walks one eighth of the circle and mirrors each point into all eight octants; err decides
      // when px must step inward.
      while (px >= py) {
        const int pts[8][2] = {{px, py}, {py, px}, {-py, px}, {-px, py},
                               {-px, -py}, {-py, -px}, {py, -px}, {px, -py}};
        for (const auto& p : pts) set(x + p[0], y + p[1], colour);
        ++py;
        if (err < 0) {
          err += 2 * py + 1;
        } else {
          --px;
          err += 2 * (py - px) + 1;
        }
      }
      break;
    }
    // The square, cross, triangle and diamond are outlines joined from single-pixel lines, with s
    // as their half extent.
    case Marker::kSquare:
      line(x - s, y - s, x + s, y - s, colour);
      line(x + s, y - s, x + s, y + s, colour);
      line(x + s, y + s, x - s, y + s, colour);
      line(x - s, y + s, x - s, y - s, colour);
      break;
    case Marker::kCross:
      line(x - s, y - s, x + s, y + s, colour);
      line(x - s, y + s, x + s, y - s, colour);
      break;
    case Marker::kTriangle:
      line(x, y - s, x + s, y + s, colour);
      line(x + s, y + s, x - s, y + s, colour);
      line(x - s, y + s, x, y - s, colour);
      break;
    case Marker::kDiamond:
      line(x, y - s, x + s, y, colour);
      line(x + s, y, x, y + s, colour);
      line(x, y + s, x - s, y, colour);
      line(x - s, y, x, y - s, colour);
      break;
  }
}

void Picture::arrow(int x, int y, int direction, int length, Rgb colour, int thickness) {
  const int d = wrapDirection(direction);
  // Dividing by 10000 turns the table entry into a pixel offset along the direction.
  const int ex = x + kCosine[d] * length / 10000;
  const int ey = y + kSine[d] * length / 10000;
  line(x, y, ex, ey, colour, thickness);
  // The head is a quarter of the length, but at least 2 pixels: a length of 20 gives a 5-pixel
  // head.
  const int head = length / 4 > 2 ? length / 4 : 2;
  constexpr int kHeadSpread = 20;  // 30 degrees either side of the reversed shaft
  // Both head strokes start at the tip and point back along the shaft, turned by the spread to
  // either side.
  for (int side : {kHalfTurn - kHeadSpread, kHalfTurn + kHeadSpread}) {
    const int a = wrapDirection(d + side);
    line(ex, ey, ex + kCosine[a] * head / 10000, ey + kSine[a] * head / 10000, colour, thickness);
  }
}

void Picture::orientedSegment(int x, int y, int orientation, int halfLength, Rgb colour, int thickness) {
  // The orientation is wrapped, and the segment runs halfLength each way from the centre.
  const int o = wrapOrientation(orientation);
  const int dx = kCosine[o] * halfLength / 10000;
  const int dy = kSine[o] * halfLength / 10000;
  line(x - dx, y - dy, x + dx, y + dy, colour, thickness);
}

// Writes three channels per pixel, matching the layout of rgb_.
void Picture::writePng(const std::string& path) const {
  cli::writePng(path, width_, height_, 3, rgb_.data());
}

}  // namespace tamsek::cli

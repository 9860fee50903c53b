// A small RGB canvas for pictures of extraction results: a grey background
// (plain or from a grey image), coloured lines, points and markers, PNG out.
// Drawing clips to the canvas, so callers may draw partly outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamsek::cli {

struct Rgb {
  uint8_t r, g, b;
};

namespace colours {
inline constexpr Rgb kRed{230, 40, 40};
inline constexpr Rgb kGreen{40, 200, 60};
inline constexpr Rgb kBlue{50, 90, 240};
inline constexpr Rgb kYellow{240, 220, 30};
inline constexpr Rgb kCyan{30, 210, 230};
inline constexpr Rgb kMagenta{220, 50, 220};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kGrey{128, 128, 128};
}  // namespace colours

enum class Marker { kCircle, kSquare, kCross, kTriangle, kDiamond };

class Picture {
 public:
  Picture(int width, int height, Rgb background = colours::kGrey);

  int width() const { return width_; }
  int height() const { return height_; }

  // Copies a grey image of the canvas size in as the background.
  void setGrey(const uint8_t* const* rows);
  // Mixes `colour` into the pixel: weight 0..256 (256 replaces it).
  void blend(int x, int y, Rgb colour, int weight);
  void set(int x, int y, Rgb colour) { blend(x, y, colour, 256); }
  Rgb at(int x, int y) const;

  // Both ends included; thickness above 1 draws a disc of that diameter per pixel.
  void line(int x0, int y0, int x1, int y1, Rgb colour, int thickness = 1);
  // Filled disc of the given radius (0: one pixel).
  void point(int x, int y, Rgb colour, int radius = 1);
  // Outlined marker of the given size (half extent in pixels).
  void marker(int x, int y, Marker kind, Rgb colour, int size = 5);
  // A line from (x, y) of the given length along `direction` (0..239 in
  // 1.5-degree units, clockwise on screen from +x), with a small head.
  void arrow(int x, int y, int direction, int length, Rgb colour, int thickness = 1);
  // A segment of the given half length centred on (x, y) along orientation
  // 0..119 (1.5-degree units).
  void orientedSegment(int x, int y, int orientation, int halfLength, Rgb colour, int thickness = 1);

  // ASCII text in a simple built-in stroke font, `scale` canvas pixels per font pixel
  // (letters are about 7 font pixels high). (x, y) is the top of the text, at its left
  // edge, centre or right edge as `align` is -1, 0 or 1. Vertical text reads from the
  // bottom up and is aligned the same way along the canvas's y axis.
  void text(int x, int y, const std::string& text, Rgb colour, int scale = 2, int align = -1,
            bool vertical = false);
  // Width of `text` in canvas pixels at `scale`.
  static int textWidth(const std::string& text, int scale = 2);

  // Writes the canvas as an 8-bit RGB PNG; throws ImageError.
  void writePng(const std::string& path) const;
  const std::vector<uint8_t>& pixels() const { return rgb_; }

 private:
  int width_, height_;
  std::vector<uint8_t> rgb_;
};

}  // namespace tamsek::cli

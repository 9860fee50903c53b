// Drawing the engine's image on a host's device context (PrintImageAt,
// PrintImageEllipseAt). The engine issues the drawing steps through the
// DeviceContext interface; on Windows a GDI implementation draws them on the
// host's HDC, and RgbCanvas draws the same steps natively onto a caller's RGB
// buffer, with the meaning GDI gives each step.
//
// Rectangles are GDI rectangles: left and top inside, right and bottom outside.
// Threads: a DeviceContext is used by one thread at a time; the functions keep
// no state. Results: none; sizes of zero or less draw nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/grey_bitmap.h"

namespace tamsek::engine {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

// A host colour value in the Windows layout 0x00BBGGRR (the low byte is red).
inline Rgb rgbFromColorRef(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16)};
}

inline constexpr Rgb kFrameRed{255, 0, 0};

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  // Selects the image's grey palette (foreground) and realises it, sets the
  // stretch mode to delete scans (colour on colour), stretches the whole image
  // onto (x, y, width, height) with a plain source copy, then reselects the
  // previous palette.
  virtual void stretchImage(const GreyBitmap& image, int x, int y, int width, int height) = 0;
  // A one-pixel frame along the inside of `r`, in the brush colour.
  virtual void frameRect(const Rect& r, Rgb brush) = 0;
  // The outline of the ellipse inscribed in `r` with a one-pixel pen; the
  // inside is left alone (hollow brush).
  virtual void ellipseOutline(const Rect& r, Rgb pen) = 0;
  // Fills from (x, y) every pixel reachable without crossing `border`.
  virtual void floodFill(int x, int y, Rgb fill, Rgb border) = 0;
  // Lets a palette realised by stretchImage settle before the oval is drawn
  // over it (GDI waits a few milliseconds); nothing to wait for elsewhere.
  virtual void settle() {}
  // Reselects the pen and brush the device context had before the drawing.
  virtual void restoreObjects() {}
};

// The whole image stretched onto (x, y, width, height).
void printImageAt(DeviceContext& dc, const GreyBitmap& image, int x, int y, int width, int height);

// The image inside an oval on a background: the image stretched onto the
// rectangle, a red frame one pixel outside it, a red ellipse one pixel inside
// it, the area between ellipse and frame filled with `background`, and the
// frame painted over in `background`.
void printImageEllipseAt(DeviceContext& dc, const GreyBitmap& image, int x, int y, int width, int height,
                         Rgb background);

// A device context drawing onto an RGB buffer (3 bytes a pixel, rows top
// first). Drawing outside the buffer is clipped.
class RgbCanvas final : public DeviceContext {
 public:
  RgbCanvas(int width, int height, Rgb fill = {255, 255, 255});

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return rgb_; }
  Rgb at(int x, int y) const;
  void set(int x, int y, Rgb colour);

  void stretchImage(const GreyBitmap& image, int x, int y, int width, int height) override;
  void frameRect(const Rect& r, Rgb brush) override;
  void ellipseOutline(const Rect& r, Rgb pen) override;
  void floodFill(int x, int y, Rgb fill, Rgb border) override;

 private:
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  int width_, height_;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace tamsek::engine

// The engine's drawing steps on a host's GDI device context (Windows only).
//
// Threads: one GdiDeviceContext serves one drawing call on the thread that
// owns the host's HDC; it is not shared. Ownership: the HDC stays the host's;
// the pens, brushes and the palette this object creates are its own and are
// deleted when it is destroyed, after the host's pen, brush and palette have
// been selected back (restoreObjects and the destructor both do that).
// Results: none; GDI failures leave the host's drawing as it was.
#pragma once

#include <windows.h>

#include "engine/drawing.h"

namespace tamsek::engine {

class GdiDeviceContext final : public DeviceContext {
 public:
  // Remembers the pen and brush selected into `dc` now.
  explicit GdiDeviceContext(HDC dc);
  ~GdiDeviceContext() override;
  GdiDeviceContext(const GdiDeviceContext&) = delete;
  GdiDeviceContext& operator=(const GdiDeviceContext&) = delete;

  // SelectPalette (foreground) of the image's grey palette, RealizePalette,
  // SetStretchBltMode(COLORONCOLOR), StretchDIBits with SRCCOPY, and the
  // previous palette selected again.
  void stretchImage(const GreyBitmap& image, int x, int y, int width, int height) override;
  // FrameRect with a solid brush of the colour (a red pen is selected with the
  // red brush, as the oval is drawn with it next).
  void frameRect(const Rect& r, Rgb brush) override;
  // Ellipse with the hollow brush and a one-pixel pen of the colour.
  void ellipseOutline(const Rect& r, Rgb pen) override;
  // ExtFloodFill(FLOODFILLBORDER) with a solid brush of the fill colour.
  void floodFill(int x, int y, Rgb fill, Rgb border) override;
  // The 5 ms pause after the palette was realised.
  void settle() override;
  void restoreObjects() override;

 private:
  HPEN pen(Rgb colour);
  HBRUSH brush(Rgb colour);
  void track(HGDIOBJ object);

  HDC dc_;
  HGDIOBJ originalPen_;
  HGDIOBJ originalBrush_;
  HGDIOBJ created_[16] = {};  // pens and brushes to delete, at most a few per drawing
  int createdCount_ = 0;
};

}  // namespace tamsek::engine

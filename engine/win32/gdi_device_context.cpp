/*
 * Wraps a host's GDI device context for drawing fingerprint images and marks. It records the pen
 * and brush the host had selected and creates its own solid pens and brushes as needed. Each
 * created object is tracked in a fixed array and deleted only after the host's objects are
 * selected back. Grey images are drawn as 8-bit DIBs with a 256-grey palette and stretched with
 * StretchDIBits.
 */
#include "engine/win32/gdi_device_context.h"

#include <cstring>
#include <vector>

namespace tamsek::engine {

namespace {

COLORREF colorRef(Rgb c) { return RGB(c.r, c.g, c.b); }

// An 8-bit DIB header with the grey palette (entry i = grey i).
struct GreyBitmapInfo {
  // The palette directly follows the header, so the struct can be passed as a BITMAPINFO.
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// The logical palette of the image: the same 256 greys.
HPALETTE createGreyPalette() {
  // LOGPALETTE already holds one entry, so room for 255 more is added.
  std::vector<unsigned char> storage(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
  auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
  palette->palVersion = 0x300;
  palette->palNumEntries = 256;
  for (int i = 0; i < 256; ++i) {
    palette->palPalEntry[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  }
  return CreatePalette(palette);
}

}  // namespace

// The host's current pen and brush are kept so they can be reselected later.
GdiDeviceContext::GdiDeviceContext(HDC dc)
    : dc_(dc), originalPen_(GetCurrentObject(dc, OBJ_PEN)), originalBrush_(GetCurrentObject(dc, OBJ_BRUSH)) {}

GdiDeviceContext::~GdiDeviceContext() {
  // The host's objects are reselected first, so none of the created ones is still selected when
  // deleted.
  restoreObjects();
  for (int i = 0; i < createdCount_; ++i) DeleteObject(created_[i]);
}

void GdiDeviceContext::track(HGDIOBJ object) {
  // A failed create returns null, and null is not stored.
  if (object == nullptr) return;
  if (createdCount_ == static_cast<int>(std::size(created_))) {
    // A drawing makes six; past sixteen every object made so far goes (none of
    // them stays selected once the host's pen and brush are back).
    restoreObjects();
    for (int i = 0; i < createdCount_; ++i) DeleteObject(created_[i]);
    createdCount_ = 0;
  }
  created_[createdCount_++] = object;
}

HPEN GdiDeviceContext::pen(Rgb colour) {
  HPEN p = CreatePen(PS_SOLID, 1, colorRef(colour));
  track(p);
  return p;
}

HBRUSH GdiDeviceContext::brush(Rgb colour) {
  HBRUSH b = CreateSolidBrush(colorRef(colour));
  track(b);
  return b;
}

void GdiDeviceContext::stretchImage(const GreyBitmap& image, int x, int y, int width, int height) {
  if (image.empty() || width <= 0 || height <= 0) return;
  GreyBitmapInfo info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = image.width;
  // A negative height makes the DIB top-down, matching the image's row order.
  info.header.biHeight = -image.height;  // rows top first
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  info.header.biCompression = BI_RGB;
  info.header.biClrUsed = 256;
  for (int i = 0; i < 256; ++i) {
    info.colours[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  }
  // DIB rows are padded to four bytes.
  const int stride = (image.width + 3) & ~3;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride) * image.height);
  for (int row = 0; row < image.height; ++row) {
    // Only width bytes are copied per row, so the padding bytes stay zero.
    std::memcpy(rows.data() + static_cast<std::size_t>(row) * stride, image.row(row), image.width);
  }
  HPALETTE palette = createGreyPalette();
  // The previous palette is kept so it can be reselected before the grey one is deleted.
  HPALETTE previous = palette ? SelectPalette(dc_, palette, FALSE) : nullptr;
  if (palette) RealizePalette(dc_);
  const int previousMode = SetStretchBltMode(dc_, COLORONCOLOR);
  StretchDIBits(dc_, x, y, width, height, 0, 0, image.width, image.height, rows.data(),
                reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  // The old stretch mode is restored only when SetStretchBltMode returned it, that is, returned
  // nonzero.
  if (previousMode != 0) SetStretchBltMode(dc_, previousMode);
  if (palette) {
    SelectPalette(dc_, previous, FALSE);
    DeleteObject(palette);
  }
}

void GdiDeviceContext::frameRect(const Rect& r, Rgb colour) {
  // FrameRect draws the border with this brush.
  HBRUSH b = brush(colour);
  SelectObject(dc_, b);
  SelectObject(dc_, pen(colour));
  const RECT rect{r.left, r.top, r.right, r.bottom};
  FrameRect(dc_, &rect, b);
}

void GdiDeviceContext::ellipseOutline(const Rect& r, Rgb colour) {
  // The stock hollow brush leaves the interior unpainted and is not tracked, since it comes from
  // GetStockObject rather than being created here.
  SelectObject(dc_, GetStockObject(HOLLOW_BRUSH));
  SelectObject(dc_, pen(colour));
  Ellipse(dc_, r.left, r.top, r.right, r.bottom);
}

void GdiDeviceContext::floodFill(int x, int y, Rgb fill, Rgb border) {
  SelectObject(dc_, brush(fill));
  // FLOODFILLBORDER fills outward from (x, y) with the selected brush until it meets the border
  // colour.
  ExtFloodFill(dc_, x, y, colorRef(border), FLOODFILLBORDER);
}

// Pauses the calling thread for 5 milliseconds.
void GdiDeviceContext::settle() { Sleep(5); }

void GdiDeviceContext::restoreObjects() {
  // A null original is skipped rather than selected.
  if (originalPen_) SelectObject(dc_, originalPen_);
  if (originalBrush_) SelectObject(dc_, originalBrush_);
}

}  // namespace tamsek::engine

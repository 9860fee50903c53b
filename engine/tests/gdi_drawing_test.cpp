// The GDI side of the drawing (Windows only), on a memory device context: the
// stretched image shows the source pixels (exactly the image at its own size),
// the oval has its red outline, background around it and paper outside the
// frame, and the host's pen and brush are selected again afterwards.
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/drawing.h"
#include "engine/win32/gdi_device_context.h"

namespace tamsek::engine {
namespace {

constexpr Rgb kPaper{250, 250, 250};
constexpr Rgb kBackground{20, 60, 140};

bool isGrey(Rgb c) { return c.r == c.g && c.g == c.b; }

GreyBitmap ramp(int w, int h) {
  GreyBitmap image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.row(y)[x] = static_cast<uint8_t>(6 * x + y);
  return image;
}

// A 32-bit top-down DIB section selected into a memory device context.
class MemorySurface {
 public:
  MemorySurface(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    for (int i = 0; i < width * height; ++i) bits_[i] = RGB(kPaper.b, kPaper.g, kPaper.r);  // 0x00RRGGBB
  }
  ~MemorySurface() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  bool ready() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }
  HDC dc() const { return dc_; }
  Rgb at(int x, int y) const {
    GdiFlush();
    const std::uint32_t v = bits_[y * width_ + x];
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

// Destination pixels of (x, y, w, h) that do not show a source pixel within two
// rows and columns of the one the canvas takes, and paper pixels drawn over.
// GDI chooses the scans it deletes by its own stepping: shrinking, Wine's GDI
// takes a source pixel up to two places from the proportional one.
int misplaced(const MemorySurface& gdi, const GreyBitmap& image, int x, int y, int w, int h, int surfaceWidth,
              int surfaceHeight) {
  int count = 0;
  for (int ty = 0; ty < surfaceHeight; ++ty) {
    for (int tx = 0; tx < surfaceWidth; ++tx) {
      const Rgb c = gdi.at(tx, ty);
      const int dx = tx - x, dy = ty - y;
      if (dx < 0 || dy < 0 || dx >= w || dy >= h) {
        count += !(c == kPaper);
        continue;
      }
      const int sx = static_cast<int>(static_cast<long long>(dx) * image.width / w);
      const int sy = static_cast<int>(static_cast<long long>(dy) * image.height / h);
      bool found = false;
      for (int ny = std::max(0, sy - 2); ny <= std::min(image.height - 1, sy + 2) && !found; ++ny)
        for (int nx = std::max(0, sx - 2); nx <= std::min(image.width - 1, sx + 2) && !found; ++nx)
          found = c == Rgb{image.at(nx, ny), image.at(nx, ny), image.at(nx, ny)};
      count += !found;
    }
  }
  return count;
}

TEST(GdiDrawing, StretchedImageShowsTheSourcePixelsAndNothingElse) {
  const GreyBitmap image = ramp(40, 30);
  for (auto [w, h] : {std::pair{40, 30}, std::pair{100, 75}, std::pair{23, 17}, std::pair{57, 90}}) {
    MemorySurface surface(120, 100);
    ASSERT_TRUE(surface.ready());
    {
      GdiDeviceContext dc(surface.dc());
      printImageAt(dc, image, 7, 5, w, h);
    }
    EXPECT_EQ(misplaced(surface, image, 7, 5, w, h, 120, 100), 0) << w << " x " << h;
    // Same size: exactly the image.
    if (w == image.width && h == image.height) {
      RgbCanvas canvas(120, 100, kPaper);
      printImageAt(canvas, image, 7, 5, w, h);
      for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_EQ(surface.at(x, y), canvas.at(x, y)) << x << "," << y;
    }
  }
}

TEST(GdiDrawing, ImageInAnOvalMatchesTheCanvasAndRestoresThePenAndBrush) {
  const GreyBitmap image = ramp(40, 30);
  MemorySurface surface(140, 120);
  ASSERT_TRUE(surface.ready());
  HGDIOBJ hostPen = SelectObject(surface.dc(), GetStockObject(BLACK_PEN));
  HGDIOBJ hostBrush = SelectObject(surface.dc(), GetStockObject(GRAY_BRUSH));
  {
    GdiDeviceContext dc(surface.dc());
    printImageEllipseAt(dc, image, 10, 12, 100, 80, kBackground);
  }
  EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(surface.dc(), OBJ_BRUSH), GetStockObject(GRAY_BRUSH));
  SelectObject(surface.dc(), hostPen);
  SelectObject(surface.dc(), hostBrush);

  // The frame and the corners outside the oval are background, the middle is
  // the image, the paper around the frame is untouched.
  for (auto [x, y] : {std::pair{9, 11}, std::pair{110, 92}, std::pair{11, 13}, std::pair{108, 90}}) {
    EXPECT_EQ(surface.at(x, y), kBackground) << x << "," << y;
  }
  EXPECT_TRUE(isGrey(surface.at(60, 52)));
  EXPECT_EQ(surface.at(8, 10), kPaper);
  EXPECT_EQ(surface.at(111, 93), kPaper);
  // The red oval stays, inside the frame, crossing the middle row and column.
  int red = 0, redOutside = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 140; ++x) {
      if (!(surface.at(x, y) == kFrameRed)) continue;
      ++red;
      redOutside += x < 11 || x > 108 || y < 13 || y > 90;
    }
  }
  EXPECT_GT(red, 200);
  EXPECT_EQ(redOutside, 0);
  EXPECT_EQ(surface.at(11, 52), kFrameRed);
  EXPECT_EQ(surface.at(60, 13), kFrameRed);
  // Between the oval and the frame: background, never image or paper.
  EXPECT_EQ(surface.at(14, 16), kBackground);
  EXPECT_EQ(surface.at(105, 88), kBackground);
}

}  // namespace
}  // namespace tamsek::engine
#endif

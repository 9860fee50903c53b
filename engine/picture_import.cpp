/*
 * Converts host pictures into engine grey bitmaps. loadPictureFile reads an image file through the
 * vxfp reader and pads its rows to a multiple of 4. validRegion cuts a checked region of a bitmap
 * down to at most kMaxBitmapSide per side. Neither function keeps any state.
 */
#include "engine/picture_import.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "sensor/libs/vxfpcap/image_file.h"

namespace tamsek::engine {

bool loadPictureFile(const std::string& fileName, GreyBitmap& bitmap, std::string& error) {
  vxfp::GreyImage picture;
  if (!vxfp::readGreyImage(std::filesystem::path(fileName), picture, error)) return false;
  // The 255 fill leaves the padding columns white: a picture 250 wide gives (250 + 3) & ~3 = 252
  // columns, and the last two of them are never written.
  bitmap = GreyBitmap((picture.width + 3) & ~3, picture.height, 255);
  for (int y = 0; y < picture.height; ++y) {
    std::memcpy(bitmap.row(y), picture.pixels.data() + static_cast<std::size_t>(y) * picture.width,
                static_cast<std::size_t>(picture.width));
  }
  return true;
}

GreyBitmap validRegion(const GreyBitmap& source, int x1, int y1, int x2, int y2) {
  if (!(x1 >= 0 && y1 >= 0 && x2 >= 0 && y2 >= 0 && x1 < x2 && y1 < y2)) {
    x1 = 0;
    y1 = 0;
    x2 = source.width;
    y2 = source.height;
  }
  const int regionWidth = x2 - x1, regionHeight = y2 - y1;
  GreyBitmap out(std::min(regionWidth, kMaxBitmapSide), std::min(regionHeight, kMaxBitmapSide), 255);
  // A region larger than the result gives its centre; pixels of the region
  // outside the source stay white.
  const int sx = x1 + (regionWidth - out.width) / 2, sy = y1 + (regionHeight - out.height) / 2;
  // Example: a region 600 wide gives out.width 512 and sx = x1 + 44, so source columns x1 + 44
  // through x1 + 555 are copied.
  for (int y = 0; y < out.height; ++y) {
    const int from = sy + y;
    if (from < 0 || from >= source.height) continue;
    for (int x = 0; x < out.width; ++x) {
      const int col = sx + x;
      if (col >= 0 && col < source.width) out.row(y)[x] = source.at(col, from);
    }
  }
  return out;
}

}  // namespace tamsek::engine

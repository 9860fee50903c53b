/*
 * Allocates grey images as one zeroed pixel block behind an array of row pointers, frees both, and
 * copies them row by row.
 */
#include "core/image.h"

#include <cstring>
#include <new>

namespace tamsek {

Image allocImage(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  Image rows = new (std::nothrow) uint8_t*[h];
  if (!rows) return nullptr;
  uint8_t* pixels = new (std::nothrow) uint8_t[static_cast<size_t>(w) * h]();
  if (!pixels) {
    delete[] rows;
    return nullptr;
  }
  for (int y = 0; y < h; ++y) rows[y] = pixels + static_cast<size_t>(y) * w;
  return rows;
}

void freeImage(Image image, int h) {
  if (!image) return;
  // Row 0 points at the start of the pixel block, so deleting it frees every row at once.
  if (h > 0) delete[] image[0];
  delete[] image;
}

void copyImage(int w, int h, const uint8_t* const* source, Image destination) {
  for (int y = 0; y < h; ++y) std::memcpy(destination[y], source[y], static_cast<size_t>(w));
}

}  // namespace tamsek

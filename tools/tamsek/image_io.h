// Reading fingerprint images as 8-bit grey and writing grey images as PGM and
// PNG. TIFF through libtiff; JPEG through libjpeg (its luminance); PNG, BMP and
// PGM/PPM through stb_image;
// PNG output through libpng. Colour images are converted to grey with the
// weights (77 R + 150 G + 29 B) / 256, which keeps grey pixels unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/tamsek/file_io.h"

namespace tamsek::cli {

// Limits on what the readers accept (larger files or images are refused; the
// file size limit is kMaxImageFileBytes). The pixel limit bounds the memory a
// small compressed file can make the decoder take (the engine uses at most the
// central 512 x 512 pixels of an image).
inline constexpr int kMaxImageSideRead = 16384;
inline constexpr int64_t kMaxImagePixels = int64_t{16} << 20;

// Unreadable, unsupported or oversized images, and failed writes.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An 8-bit grey image, rows stored one after another.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  GreyImage() = default;
  GreyImage(int w, int h, uint8_t fill = 0)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
  // Row pointers into `pixels` (valid while the image is not resized).
  std::vector<uint8_t*> rows();
};

// Decodes an image file held in memory; `name` only labels error messages.
// Throws ImageError.
GreyImage decodeGreyImage(const uint8_t* data, size_t size, const std::string& name);
// Reads and decodes a file (at most kMaxImageFileBytes; "-" standard input).
// Throws ImageError.
GreyImage readGreyImage(const std::string& path);

// Binary PGM (P5, maxval 255) holding exactly the given bytes.
std::vector<uint8_t> encodePgm(int width, int height, const uint8_t* const* rows);
void writePgm(const std::string& path, int width, int height, const uint8_t* const* rows);
void writePgm(const std::string& path, const GreyImage& image);

// 8-bit PNG: grey (channels 1) or RGB (channels 3), rows of width * channels
// bytes one after another. Throws ImageError (also for a failed write or close).
void writePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels);
inline void writePng(const std::string& path, const GreyImage& image) {
  writePng(path, image.width, image.height, 1, image.pixels.data());
}

}  // namespace tamsek::cli

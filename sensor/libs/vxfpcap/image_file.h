// Reading grey images from files for the virtual sensor: TIFF through libtiff,
// JPEG through libjpeg, PNG, BMP, PGM/PNM, TGA and GIF through stb_image.
// Colour images are turned into grey by luminance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsek::vxfp {

inline constexpr int kMaxImageFileSide = 4096;

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row by row
};

// Reads `path`; false (with `error` set) when the file is missing, of an
// unknown or damaged format, or larger than kMaxImageFileSide on a side.
bool readGreyImage(const std::filesystem::path& path, GreyImage& image, std::string& error);

// Largest JPEG file decodeJpeg takes.
inline constexpr std::size_t kMaxJpegFileBytes = std::size_t{64} << 20;

// Decodes the JPEG file held in data[0..size) into grey (luminance). False,
// with `error` set and `image` empty, for anything that is not a whole,
// undamaged JPEG of at most kMaxImageFileSide on a side: libjpeg's warnings
// about corrupt data count as damage.
bool decodeJpeg(const std::uint8_t* data, std::size_t size, GreyImage& image, std::string& error);

// True for the file name extensions readGreyImage understands.
bool isImageFileName(const std::filesystem::path& path);

// Copies `source` into a `width` x `height` destination, centred: a larger
// source is cropped evenly, a smaller one is framed with white (255).
void placeCentred(const GreyImage& source, int width, int height, std::uint8_t* destination);

}  // namespace tamsek::vxfp

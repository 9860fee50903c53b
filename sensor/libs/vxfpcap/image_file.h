// Reading grey images from files for the virtual sensor: TIFF through libtiff,
// PNG, JPEG, BMP, PGM/PNM, TGA and GIF through stb_image. Colour images are
// turned into grey by luminance.
#pragma once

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

// True for the file name extensions readGreyImage understands.
bool isImageFileName(const std::filesystem::path& path);

// Copies `source` into a `width` x `height` destination, centred: a larger
// source is cropped evenly, a smaller one is framed with white (255).
void placeCentred(const GreyImage& source, int width, int height, std::uint8_t* destination);

}  // namespace tamsek::vxfp

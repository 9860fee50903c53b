// Feeds arbitrary bytes to the image readers through the entry `tamsek
// extract` uses (decodeGreyImage: TIFF, PNG, BMP, PGM/PPM and JPEG). Besides
// memory safety it checks that a reader either refuses with ImageError or
// gives an image within the size limits whose pixel buffer matches its size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/tamsek/image_io.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsek::cli;
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<uint8_t> input(data, data + size);
  try {
    const GreyImage image = decodeGreyImage(input.data(), input.size(), "input");
    check(image.width >= 1 && image.height >= 1);
    check(image.width <= kMaxImageSideRead && image.height <= kMaxImageSideRead);
    check(int64_t{image.width} * image.height <= kMaxImagePixels);
    check(image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
  } catch (const ImageError&) {
    // refused: fine
  }
  return 0;
}

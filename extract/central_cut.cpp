/*
 * Copies a rectangle of a row-major image into separate destination rows, one memcpy per row; an
 * empty region returns at once.
 */
#include "extract/central_cut.h"

#include <cstddef>
#include <cstring>

namespace tamsek {

void copyRegion(const std::uint8_t* pixels, int stride, const ImageRegion& region,
                std::uint8_t* const* destination) {
  if (region.width <= 0 || region.height <= 0) return;
  for (int y = 0; y < region.height; ++y) {
    // The row index is widened before multiplying by stride.
    const std::uint8_t* from = pixels + static_cast<std::ptrdiff_t>(region.y + y) * stride + region.x;
    std::memcpy(destination[y], from, static_cast<std::size_t>(region.width));
  }
}

}  // namespace tamsek

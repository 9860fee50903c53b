/*
 * Rates a grey image by how clear its ridge flow is: row pointers feed the block orientation
 * estimator, which returns one unreliability byte per whole block, and the summed clarity becomes
 * a capped percentage.
 */
#include "fps/quality.h"

#include <algorithm>
#include <vector>

#include "extract/orientation.h"

namespace tamsek::fps {

int imageQuality(int w, int h, const std::uint8_t* pixels, int contrastFloor) {
  const int bw = w / kBlockSide, bh = h / kBlockSide;
  if (pixels == nullptr || bw <= 0 || bh <= 0) return 0;
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<std::size_t>(y)] = pixels + static_cast<std::size_t>(y) * w;
  const std::size_t blocks = static_cast<std::size_t>(bw) * bh;
  std::vector<std::uint8_t> orientation(blocks), unreliability(blocks);
  blockOrientation(w, h, rows.data(), bw, bh, orientation.data(), unreliability.data(), contrastFloor);
  std::int64_t clarity = 0;
  for (std::uint8_t u : unreliability) clarity += 255 - u;
  // 100 at half the blocks fully clear: clarity / (255 * blocks / 2) * 100.
  std::int64_t quality = clarity * 200 / (255 * static_cast<std::int64_t>(blocks));
  // All blocks fully clear give 200 before the cap and half of them give exactly 100; pixels past
  // the last whole block are ignored.
  return static_cast<int>(std::clamp<std::int64_t>(quality, 0, 100));
}

}  // namespace tamsek::fps

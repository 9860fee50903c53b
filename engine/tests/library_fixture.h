// The second-generation library built in this tree (fpslib), loaded as the
// engine loads it, and its templates of the shared prints.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/tests/real_templates.h"
#include "sensor/algorithm_library.h"
#include "sensor/libs/vxfpcap/image_file.h"

namespace tamsek::engine::test {

inline constexpr int kLibraryWidth = 328, kLibraryHeight = 356;

inline std::unique_ptr<sensor::AlgorithmLibrary> loadLibrary() {
  std::int32_t result = 0;
  auto library = sensor::AlgorithmLibrary::load(TAMSEK_MODULE_DIR, kLibraryWidth, kLibraryHeight, result);
  EXPECT_EQ(result, 0);
  return library;
}

// The library's template of a print, centred in an image of the size the
// library's context was opened for (the engine's 328 x 356 by default).
inline std::vector<uint8_t> libraryTemplateOf(const sensor::AlgorithmLibrary& library, const std::string& name,
                                              int width = kLibraryWidth, int height = kLibraryHeight) {
  vxfp::GreyImage picture;
  std::string error;
  EXPECT_TRUE(vxfp::readGreyImage(realPrintPath(name), picture, error)) << error;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height * 2);
  vxfp::placeCentred(picture, width, height, image.data());
  std::vector<uint8_t> out(sensor::kAlgorithmTemplateBuffer);
  const int length = library.TAMSEK_EXTRACT(library.context, image.data(), out.data(), 0);
  EXPECT_GT(length, 0) << name;
  out.resize(static_cast<size_t>(std::max(0, sensor::algorithmTemplateLength(out.data()))));
  return out;
}

}  // namespace tamsek::engine::test

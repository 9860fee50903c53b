// The part of an image that first-generation extraction is given: an image
// wider or taller than kCentralCutSide pixels is cut to its central
// kCentralCutSide columns or rows, starting (size - kCentralCutSide) / 2 in
// (the half truncated). Every caller that extracts a whole capture or file
// this way (the engine, the command-line tools) cuts through these functions,
// so the same pixels always reach extract().
#pragma once

#include <cstdint>

namespace tamsek {

inline constexpr int kCentralCutSide = 512;

// A rectangle of an image: its top left corner and its size in pixels.
struct ImageRegion {
  int x = 0, y = 0;
  int width = 0, height = 0;
};

// The central region of at most kCentralCutSide x kCentralCutSide pixels of
// a width x height image (the whole image when it is no larger).
constexpr ImageRegion centralCut(int width, int height) {
  ImageRegion r;
  r.width = width < kCentralCutSide ? width : kCentralCutSide;
  r.height = height < kCentralCutSide ? height : kCentralCutSide;
  r.x = width > kCentralCutSide ? (width - kCentralCutSide) / 2 : 0;
  r.y = height > kCentralCutSide ? (height - kCentralCutSide) / 2 : 0;
  return r;
}

// Copies `region` of an image whose rows lie one after another, `stride`
// bytes apart, into `destination` (region.height rows of region.width bytes).
// The region must lie inside the image; an empty region copies nothing.
void copyRegion(const std::uint8_t* pixels, int stride, const ImageRegion& region,
                std::uint8_t* const* destination);

}  // namespace tamsek

// Pictures the host hands to the engine: image files (AddImageFile) and
// bitmaps (AddBitmap). Both members only check and convert the picture; they
// produce no template.
//
// Threads: any; no state is kept. Results: see each function; nothing here
// throws on bad input.
#pragma once

#include <string>

#include "engine/grey_bitmap.h"

namespace tamsek::engine {

inline constexpr int kMaxBitmapSide = 512;  // AddBitmap's largest region

// AddImageFile: the picture in `fileName` drawn into a grey bitmap whose width
// is the picture's rounded up to a multiple of 4 (extra columns white). Returns
// false with `error` set when no reader understands the file.
bool loadPictureFile(const std::string& fileName, GreyBitmap& bitmap, std::string& error);

// AddBitmap: the region (x1, y1)-(x2, y2) of `source` (right and bottom
// outside) when all four are at least 0, x1 < x2 and y1 < y2, else the whole
// source, copied centred into a grey bitmap of the region's size, at most
// 512 x 512; pixels of the region outside the source are white.
GreyBitmap validRegion(const GreyBitmap& source, int x1, int y1, int x2, int y2);

}  // namespace tamsek::engine

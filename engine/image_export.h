// Writing the engine's image as files: a Windows bitmap (8-bit with its 256-entry
// grey palette, the bytes GetFingerImage hands out as well) and a baseline JPEG
// (libjpeg, quality 90, three colour components, not progressive).
//
// Threads: any; the functions keep no state. Results: the encoders return the
// file's bytes (empty for an empty bitmap or an encoder failure); the writers
// return false when the bitmap is empty, the name is blank or the file cannot be
// written (then a file already there keeps its contents: they write as
// WriteTemplateFile does), and never throw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/grey_bitmap.h"

namespace tamsek::engine {

inline constexpr int kJpegQuality = 90;

// BITMAPFILEHEADER, BITMAPINFOHEADER (8 bits, 256 colours), the grey palette and
// the rows bottom-up, each padded to a multiple of 4 bytes.
std::vector<std::uint8_t> encodeBitmapFile(const GreyBitmap& image);
bool writeBitmapFile(const std::string& fileName, const GreyBitmap& image);

// Baseline JPEG of the grey image as RGB (three equal components).
std::vector<std::uint8_t> encodeJpegFile(const GreyBitmap& image, int quality = kJpegQuality);
bool writeJpegFile(const std::string& fileName, const GreyBitmap& image);

}  // namespace tamsek::engine

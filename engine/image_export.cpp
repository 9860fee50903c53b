/*
 * Turns a grey bitmap into the bytes of an 8-bit Windows bitmap or a baseline JPEG, and the
 * writers pass those bytes to WriteTemplateFile. The bitmap is assembled byte by byte with
 * little-endian helpers: headers, the grey palette, then padded rows bottom-up. The JPEG path
 * expands each grey pixel into three equal RGB components. compressRgb then encodes them with
 * libjpeg into memory the library allocates, and the caller copies that memory into a vector and
 * frees it.
 */
#include "engine/image_export.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/template_files.h"

namespace tamsek::engine {
namespace {

// The pixel data starts after 14 + 40 + 256 * 4 = 1078 bytes of headers and palette.
constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;
constexpr int kPaletteEntries = 256;
constexpr int kPaletteBytes = kPaletteEntries * 4;

// Both helpers write little-endian, lowest byte first, as the bitmap format requires.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back to the encoder's frame, which then frees the compressor.
struct JpegError {
  // The library's manager must be the first member: jpegErrorExit casts info->err back to
  // JpegError to reach the jump buffer.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

void jpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->back, 1);
}
// Swallows libjpeg's warning and trace messages so nothing is printed.
void jpegQuiet(j_common_ptr, int) {}

// Everything the encoder touches between setjmp and longjmp is plain C data
// owned by the caller, so the jump skips no destructor.
bool compressRgb(const std::uint8_t* rgb, int width, int height, int quality, unsigned char** out,
                 unsigned long* outSize) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegErrorExit;
  error.manager.emit_message = jpegQuiet;
  // setjmp returns nonzero only after jpegErrorExit jumps back; the compressor is then destroyed
  // and the encode reports failure.
  if (setjmp(error.back)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // The library allocates *out itself and sets *outSize when compression finishes.
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);  // baseline quantisation tables
  jpeg_start_compress(&info, TRUE);
  // Rows go in one at a time; the const_cast only meets libjpeg's non-const row type, and the rows
  // are only read.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<std::size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encodeBitmapFile(const GreyBitmap& image) {
  // Refuses an empty bitmap or one whose pixels are fewer than width x height.
  if (image.empty() || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) return {};
  // Each row is padded to a multiple of 4 bytes: width 326 gives stride 328, width 292 stays 292.
  const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) + 3u) & ~3u;
  const std::uint32_t imageBytes = stride * static_cast<std::uint32_t>(image.height);
  const std::uint32_t offset = kFileHeaderBytes + kInfoHeaderBytes + kPaletteBytes;
  // For 328 x 356 this gives 1078 + 116768 = 117846 bytes. The zero fill leaves the resolution
  // fields and each palette entry's fourth byte at 0.
  std::vector<std::uint8_t> file(offset + imageBytes, 0);
  std::uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  put32(p + 2, offset + imageBytes);
  put32(p + 10, offset);
  std::uint8_t* info = p + kFileHeaderBytes;
  put32(info, kInfoHeaderBytes);
  put32(info + 4, static_cast<std::uint32_t>(image.width));
  put32(info + 8, static_cast<std::uint32_t>(image.height));  // positive: rows bottom-up
  put16(info + 12, 1);                                         // planes
  put16(info + 14, 8);                                         // bits per pixel
  put32(info + 16, 0);                                         // BI_RGB, no compression
  put32(info + 20, imageBytes);
  put32(info + 32, kPaletteEntries);                           // colours used
  put32(info + 36, 0);                                         // all important
  std::uint8_t* palette = info + kInfoHeaderBytes;
  for (int i = 0; i < kPaletteEntries; ++i) {
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<std::uint8_t>(i);
  }
  for (int y = 0; y < image.height; ++y) {
    // Source row y lands at file row height - 1 - y, because a positive height means bottom-up
    // rows.
    std::memcpy(p + offset + static_cast<std::size_t>(image.height - 1 - y) * stride, image.row(y),
                static_cast<std::size_t>(image.width));
  }
  return file;
}

bool writeBitmapFile(const std::string& fileName, const GreyBitmap& image) {
  const std::vector<std::uint8_t> bytes = encodeBitmapFile(image);
  return !bytes.empty() && WriteTemplateFile(fileName, bytes);
}

std::vector<std::uint8_t> encodeJpegFile(const GreyBitmap& image, int quality) {
  if (image.empty() || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) return {};
  // Sizes beyond libjpeg's dimension limit give empty bytes instead of an encoder error.
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = image.pixels[i];
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool ok = compressRgb(rgb.data(), image.width, image.height, quality, &out, &outSize);
  std::vector<std::uint8_t> bytes;
  if (ok && out != nullptr) bytes.assign(out, out + outSize);
  // free(nullptr) does nothing, so a failed encode that allocated nothing needs no special case.
  std::free(out);  // jpeg_mem_dest allocates with malloc
  return bytes;
}

bool writeJpegFile(const std::string& fileName, const GreyBitmap& image) {
  // Uses the default quality of 90.
  const std::vector<std::uint8_t> bytes = encodeJpegFile(image);
  return !bytes.empty() && WriteTemplateFile(fileName, bytes);
}

}  // namespace tamsek::engine

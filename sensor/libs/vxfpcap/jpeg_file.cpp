// JPEG decoding through libjpeg. A damaged file must end in an error, never in
// an abort or a read out of bounds, so libjpeg's fatal errors return here by
// longjmp and its warnings (corrupt data it would otherwise paper over) count
// as damage too. Nothing with a destructor lives in the frame that setjmp
// marks: the pixels go straight into the caller's image.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "sensor/libs/vxfpcap/image_file.h"

namespace tamsek::vxfp {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

void onFatalError(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  info->err->format_message(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  if (!manager->warned) info->err->format_message(info, manager->message);
  manager->warned = true;
}

}  // namespace

bool decodeJpeg(const std::uint8_t* data, std::size_t size, GreyImage& image, std::string& error) {
  image = GreyImage{};
  if (data == nullptr || size < 4 || size > kMaxJpegFileBytes) {
    error = size > kMaxJpegFileBytes ? "JPEG file too large" : "not a JPEG file";
    return false;
  }
  jpeg_decompress_struct info;
  ErrorManager manager;
  info.err = jpeg_std_error(&manager.base);
  manager.base.error_exit = onFatalError;
  manager.base.emit_message = onMessage;
  manager.warned = false;
  manager.message[0] = '\0';
  if (setjmp(manager.jump) != 0) {
    jpeg_destroy_decompress(&info);
    image = GreyImage{};
    error = std::string("damaged JPEG (") + manager.message + ")";
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > unsigned(kMaxImageFileSide) ||
      info.image_height > unsigned(kMaxImageFileSide)) {
    jpeg_destroy_decompress(&info);
    error = "JPEG of an unsupported size";
    return false;
  }
  info.out_color_space = JCS_GRAYSCALE;  // luminance, also of colour files
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = image.pixels.data() + static_cast<std::size_t>(info.output_scanline) * image.width;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
  }
  const bool complete = info.output_scanline == info.output_height;
  if (complete) jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (!complete || manager.warned) {
    error = std::string("damaged JPEG (") + (manager.warned ? manager.message : "rows missing") + ")";
    image = GreyImage{};
    return false;
  }
  return true;
}

}  // namespace tamsek::vxfp

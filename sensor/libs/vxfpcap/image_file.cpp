/*
 * Turns image files into 8-bit grey images for the virtual sensor. readGreyImage checks the path
 * is a regular file and sends .tif and .tiff to libtiff when the build has it. Files starting like
 * a JPEG go whole to decodeJpeg; everything else goes to stb_image, which is asked for one
 * channel. The TIFF and stb paths check the size against kMaxImageFileSide before decoding pixels.
 * Failures are returned in error with the path included. isImageFileName gives the extensions the
 * folder player picks up, and placeCentred crops or pads a grey image into a fixed-size buffer.
 */
#include "sensor/libs/vxfpcap/image_file.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#define STBI_NO_STDIO_WARNINGS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_JPEG  // libjpeg decodes JPEG (jpeg_file.cpp): it fails cleanly on damaged files
#include <stb/stb_image.h>

#if TAMSEK_HAVE_TIFF
#include <tiffio.h>
#endif

namespace tamsek::vxfp {

namespace {

std::string lowerExtension(const std::filesystem::path& path) {
  // The extension keeps its dot and is empty for a name without one; lowering lets ".PNG" match.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

#if TAMSEK_HAVE_TIFF
// Keeps only the first libtiff error, at most 255 characters, as the cause named in error.
int recordTiffMessage(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* message = static_cast<std::string*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (message->empty()) *message = text;
  return 1;
}

// Warnings are swallowed, so they neither print nor count as damage.
int ignoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool readTiff(const std::filesystem::path& path, GreyImage& image, std::string& error) {
  std::string message;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    error = "out of memory";
    return false;
  }
  // The handlers are set per open, so messages land in this call's local string.
  TIFFOpenOptionsSetErrorHandlerExtR(options, recordTiffMessage, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffMessage, nullptr);
  TIFF* tiff = TIFFOpenExt(path.string().c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) {
    error = "cannot read TIFF " + path.string() + (message.empty() ? "" : ": " + message);
    return false;
  }
  std::uint32_t w = 0, h = 0;
  // These values stand when a tag is missing; for example, without a photometric tag the image is
  // read as min-is-black.
  std::uint16_t bits = 0, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  // Checked before any pixel buffer is allocated.
  bool ok = w > 0 && h > 0 && w <= kMaxImageFileSide && h <= kMaxImageFileSide;
  if (!ok) {
    error = "TIFF " + path.string() + " has an unsupported size";
  } else if (bits == 8 && samples == 1 &&
             (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
    // The common case for fingerprint images: one grey byte per pixel.
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    tmsize_t lineSize = TIFFScanlineSize(tiff);
    // At least w bytes, so line[x] for x below w stays inside even if the scanline size is
    // smaller.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(std::max<tmsize_t>(lineSize, w)));
    for (std::uint32_t y = 0; y < h && ok; ++y) {
      if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
        ok = false;
        error = "damaged TIFF " + path.string() + (message.empty() ? "" : ": " + message);
        break;
      }
      std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * w;
      // Min-is-white is inverted so 0 is black: a stored 10 becomes 245.
      for (std::uint32_t x = 0; x < w; ++x) row[x] = photometric == PHOTOMETRIC_MINISWHITE ? 255 - line[x] : line[x];
    }
  } else {
    // Anything else goes through libtiff's RGBA conversion.
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(tiff, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
      ok = false;
      error = "unsupported TIFF " + path.string() + (message.empty() ? "" : ": " + message);
    } else {
      image.width = static_cast<int>(w);
      image.height = static_cast<int>(h);
      image.pixels.resize(rgba.size());
      for (std::size_t i = 0; i < rgba.size(); ++i) {
        std::uint32_t p = rgba[i];
        // Integer luminance in thousandths; pure red 255 gives 255*299/1000 = 76. Alpha is
        // ignored.
        image.pixels[i] = static_cast<std::uint8_t>((TIFFGetR(p) * 299 + TIFFGetG(p) * 587 + TIFFGetB(p) * 114) / 1000);
      }
    }
  }
  TIFFClose(tiff);
  return ok;
}
#endif

// Reads the whole of `file` from its start into `bytes`; false when it cannot
// be read or holds more than `limit` bytes.
bool readWholeFile(FILE* file, std::size_t limit, std::vector<std::uint8_t>& bytes) {
  // The caller has already read the first bytes, so reading restarts at the beginning.
  std::rewind(file);
  bytes.clear();
  unsigned char chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n > 0) {
      // Checked before each chunk is appended, so a file even one byte over the limit is refused.
      if (bytes.size() + n > limit) return false;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A short read ends the file; it counts as success only without a stream error.
    if (n < sizeof chunk) return std::ferror(file) == 0;
  }
}

}  // namespace

bool isImageFileName(const std::filesystem::path& path) {
  // TIFF names are listed only in builds with libtiff, so folders skip them otherwise.
  static const char* const kKnown[] = {".png", ".jpg", ".jpeg", ".bmp", ".pgm", ".pnm",
                                       ".ppm", ".tga", ".gif",
#if TAMSEK_HAVE_TIFF
                                       ".tif", ".tiff"
#endif
  };
  std::string ext = lowerExtension(path);
  return std::any_of(std::begin(kKnown), std::end(kKnown), [&](const char* k) { return ext == k; });
}

bool readGreyImage(const std::filesystem::path& path, GreyImage& image, std::string& error) {
  std::error_code ec;
  // The error_code form turns a missing or unreadable path into false instead of an exception.
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "no image file " + path.string();
    return false;
  }
  std::string ext = lowerExtension(path);
  if (ext == ".tif" || ext == ".tiff") {
#if TAMSEK_HAVE_TIFF
    return readTiff(path, image, error);
#else
    error = "TIFF images are not supported in this build: " + path.string();
    return false;
#endif
  }
  FILE* file = std::fopen(path.string().c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path.string();
    return false;
  }
  unsigned char magic[3] = {};
  // JPEG is recognised by its content, not its name: a JPEG named .png still goes to libjpeg, and
  // stb_image, built without JPEG, never gets one.
  const bool isJpeg = std::fread(magic, 1, 3, file) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  if (isJpeg) {
    std::vector<std::uint8_t> bytes;
    const bool read = readWholeFile(file, kMaxJpegFileBytes, bytes);
    std::fclose(file);
    if (!read) {
      error = "cannot read " + path.string() + " (unreadable, or larger than a JPEG file may be)";
      return false;
    }
    if (!decodeJpeg(bytes.data(), bytes.size(), image, error)) {
      error = path.string() + ": " + error;
      return false;
    }
    return true;
  }
  // Back to the start, since the magic bytes moved the position.
  std::rewind(file);
  int w = 0, h = 0, channels = 0;
  // Only the header is read, so oversized images are refused before pixels are allocated.
  bool ok = stbi_info_from_file(file, &w, &h, &channels) != 0;
  if (!ok || w <= 0 || h <= 0 || w > kMaxImageFileSide || h > kMaxImageFileSide) {
    std::fclose(file);
    error = ok ? "image " + path.string() + " has an unsupported size" : "unknown or damaged image file " + path.string();
    return false;
  }
  // The requested channel count of 1 makes stb_image turn colour into grey; channels receives the
  // file's own count.
  unsigned char* pixels = stbi_load_from_file(file, &w, &h, &channels, 1);
  std::fclose(file);
  if (pixels == nullptr) {
    error = "damaged image file " + path.string() + ": " + stbi_failure_reason();
    return false;
  }
  image.width = w;
  image.height = h;
  // Copied out so the stb buffer can be freed here.
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h);
  stbi_image_free(pixels);
  return true;
}

void placeCentred(const GreyImage& source, int width, int height, std::uint8_t* destination) {
  // The destination must hold width*height bytes. It is filled white first, so padding, and all of
  // it for an empty source, is 255.
  if (width <= 0 || height <= 0 || destination == nullptr) return;
  std::memset(destination, 255, static_cast<std::size_t>(width) * height);
  if (source.width <= 0 || source.height <= 0) return;
  int columns = std::min(width, source.width), rows = std::min(height, source.height);
  // For example, a 500x400 source into 328x356 starts at column 86 and row 22 with no offset in
  // the destination. An odd difference puts the extra pixel on the right or bottom.
  int sx = std::max(0, (source.width - width) / 2), sy = std::max(0, (source.height - height) / 2);
  int dx = std::max(0, (width - source.width) / 2), dy = std::max(0, (height - source.height) / 2);
  for (int y = 0; y < rows; ++y) {
    std::memcpy(destination + static_cast<std::size_t>(dy + y) * width + dx,
                source.pixels.data() + static_cast<std::size_t>(sy + y) * source.width + sx,
                static_cast<std::size_t>(columns));
  }
}

}  // namespace tamsek::vxfp

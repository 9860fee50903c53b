#include "tools/tamsek/image_io.h"

#include <png.h>
#include <stb_image.h>
#include <tiffio.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace tamsek::cli {

std::vector<uint8_t*> GreyImage::rows() {
  std::vector<uint8_t*> r(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) r[y] = row(y);
  return r;
}

namespace {

inline uint8_t greyOf(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
}

void checkSize(int64_t w, int64_t h, const std::string& name) {
  if (w <= 0 || h <= 0) throw ImageError(name + ": image has no pixels");
  if (w > kMaxImageSideRead || h > kMaxImageSideRead || w * h > kMaxImagePixels)
    throw ImageError(name + ": image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
}

bool isTiff(const uint8_t* d, size_t n) {
  return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                    (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)));
}

// libtiff reads from the caller's buffer through these procedures.
struct MemoryFile {
  const uint8_t* data;
  size_t size;
  size_t pos;
  std::string error;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  const size_t take = std::min(static_cast<size_t>(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  const uint64_t target = base + off;
  if (target > f->size) return static_cast<toff_t>(-1);
  f->pos = static_cast<size_t>(target);
  return target;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  if (f->error.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    f->error = buf;
  }
  return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

GreyImage decodeTiff(const uint8_t* data, size_t size, const std::string& name) {
  MemoryFile file{data, size, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                   TIFFOpenOptionsFree);
  if (!opts) throw ImageError(name + ": out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxImagePixels) * 4 + 4096);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt(name.c_str(), "rm", &file, memRead, memWrite, memSeek, memClose, memSize,
                        memMap, memUnmap, opts.get()),
      TIFFClose);
  auto fail = [&](const std::string& what) {
    return ImageError(name + ": " + what + (file.error.empty() ? "" : " (" + file.error + ")"));
  };
  if (!tif) throw fail("not a readable TIFF file");
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  checkSize(w, h, name);
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), why)) throw fail(std::string("unsupported TIFF layout: ") + why);
  std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 1))
    throw fail("cannot decode TIFF pixels");
  GreyImage out(static_cast<int>(w), static_cast<int>(h));
  for (size_t i = 0; i < rgba.size(); ++i)
    out.pixels[i] = greyOf(TIFFGetR(rgba[i]), TIFFGetG(rgba[i]), TIFFGetB(rgba[i]));
  return out;
}

// Binary PGM/PPM: stb_image does not notice a pixel block cut short, so the
// header is read here and the file must hold every pixel it announces.
void checkPnmLength(const uint8_t* d, size_t n, const std::string& name) {
  if (n < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return;
  size_t pos = 2;
  int64_t fields[3] = {0, 0, 0};
  for (int64_t& field : fields) {
    for (;;) {  // whitespace and comments
      while (pos < n && std::isspace(d[pos])) ++pos;
      if (pos < n && d[pos] == '#') {
        while (pos < n && d[pos] != '\n' && d[pos] != '\r') ++pos;
        continue;
      }
      break;
    }
    if (pos >= n || !std::isdigit(d[pos])) throw ImageError(name + ": bad PGM/PPM header");
    while (pos < n && std::isdigit(d[pos]) && field < (int64_t{1} << 40)) field = field * 10 + (d[pos++] - '0');
  }
  ++pos;  // the single whitespace before the pixels
  checkSize(fields[0], fields[1], name);
  if (fields[2] < 1 || fields[2] > 65535) throw ImageError(name + ": bad PGM/PPM maximum value");
  const int64_t need = fields[0] * fields[1] * (d[1] == '6' ? 3 : 1) * (fields[2] > 255 ? 2 : 1);
  if (pos > n || static_cast<int64_t>(n - pos) < need) throw ImageError(name + ": PGM/PPM image cut short");
}

GreyImage decodeWithStb(const uint8_t* data, size_t size, const std::string& name) {
  if (size > static_cast<size_t>(INT32_MAX)) throw ImageError(name + ": file too large");
  const int len = static_cast<int>(size);
  checkPnmLength(data, size, name);
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comp)) {
    const char* why = stbi_failure_reason();
    throw ImageError(name + ": not a readable TIFF, PNG, BMP, PGM or JPEG image" +
                     (why ? std::string(" (") + why + ")" : std::string()));
  }
  checkSize(w, h, name);
  // Colour comes as RGB and is converted here with the same weights as TIFF.
  const int want = (comp == 1 || comp == 2) ? 1 : 3;
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, len, &w, &h, &comp, want),
                                                   stbi_image_free);
  if (!pixels) {
    const char* why = stbi_failure_reason();
    throw ImageError(name + ": cannot decode image" + (why ? std::string(" (") + why + ")" : std::string()));
  }
  GreyImage out(w, h);
  const stbi_uc* p = pixels.get();
  if (want == 1) {
    std::memcpy(out.pixels.data(), p, out.pixels.size());
  } else {
    for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = greyOf(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  }
  return out;
}

}  // namespace

GreyImage decodeGreyImage(const uint8_t* data, size_t size, const std::string& name) {
  if (!data || size == 0) throw ImageError(name + ": empty file");
  if (size > kMaxImageFileBytes) throw ImageError(name + ": file too large");
  if (isTiff(data, size)) return decodeTiff(data, size, name);
  return decodeWithStb(data, size, name);
}

GreyImage readGreyImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError("cannot open " + path);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw ImageError("cannot read " + path);
  if (static_cast<uint64_t>(size) > kMaxImageFileBytes) throw ImageError(path + ": file too large");
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) throw ImageError("cannot read " + path);
  return decodeGreyImage(bytes.data(), bytes.size(), path);
}

std::vector<uint8_t> encodePgm(int width, int height, const uint8_t* const* rows) {
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.reserve(header.size() + static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) out.insert(out.end(), rows[y], rows[y] + width);
  return out;
}

void writePgm(const std::string& path, int width, int height, const uint8_t* const* rows) {
  const std::vector<uint8_t> bytes = encodePgm(width, height, rows);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ImageError("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw ImageError("cannot write " + path);
}

void writePgm(const std::string& path, const GreyImage& image) {
  std::vector<const uint8_t*> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) rows[y] = image.row(y);
  writePgm(path, image.width, image.height, rows.data());
}

void writePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3))
    throw ImageError("cannot write " + path + ": bad picture size");
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&img, path.c_str(), 0, pixels, 0, nullptr);
  const std::string why = img.message;
  png_image_free(&img);
  if (!ok) throw ImageError("cannot write " + path + (why.empty() ? "" : " (" + why + ")"));
}

}  // namespace tamsek::cli

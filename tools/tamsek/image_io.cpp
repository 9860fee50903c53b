/*
 * Turns an image file held in memory into one 8-bit grey picture, and writes grey pictures as PGM
 * or PNG. decodeGreyImage chooses a decoder from the opening bytes: TIFF through libtiff reading
 * the buffer via the mem procedures, BMP rewritten into one plain form and given to stb_image,
 * JPEG checked to reach its end marker and decoded by vxfp::decodeJpeg, PNG and binary PGM/PPM
 * through stb_image after a length check for the latter. Every path passes the dimensions through
 * checkSize, and colour becomes grey with greyOf's weights.
 */
#include "tools/tamsek/image_io.h"

#include <png.h>
#include <stb_image.h>
#include <tiffio.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sensor/libs/vxfpcap/image_file.h"

namespace tamsek::cli {

std::vector<uint8_t*> GreyImage::rows() {
  std::vector<uint8_t*> r(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) r[y] = row(y);
  return r;
}

namespace {

// The weights sum to 256, so the result always fits a byte: white, 255 in each channel, gives 256
// × 255 >> 8 = 255.
inline uint8_t greyOf(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
}

// Takes 64-bit sizes so the product of two 32-bit TIFF dimensions cannot overflow before the total
// pixel limit is tested.
void checkSize(int64_t w, int64_t h, const std::string& name) {
  if (w <= 0 || h <= 0) throw ImageError(name + ": image has no pixels");
  if (w > kMaxImageSideRead || h > kMaxImageSideRead || w * h > kMaxImagePixels)
    throw ImageError(name + ": image too large (" + std::to_string(w) + " x " + std::to_string(h) +
                     " pixels; at most " + std::to_string(kMaxImageSideRead) + " on a side and " +
                     std::to_string(kMaxImagePixels) + " in all)");
}

// "II" is little-endian with the version in the third byte, "MM" big-endian with it in the fourth;
// 42 is classic TIFF and 43 BigTIFF.
bool isTiff(const uint8_t* d, size_t n) {
  return n >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
                    (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43)));
}

// libtiff reads from the caller's buffer through these procedures.
struct MemoryFile {
  const uint8_t* data;
  size_t size;
  // Offset of the next byte memRead returns; memSeek moves it.
  size_t pos;
  // The first message libtiff's error handler reports, appended to the ImageError text.
  std::string error;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  // Returns 0 at the end of the buffer, or for a non-positive request, rather than failing.
  if (n <= 0 || f->pos >= f->size) return 0;
  const size_t take = std::min(static_cast<size_t>(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}
// The file is opened for reading only, so writes report nothing written.
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  const uint64_t target = base + off;
  // A seek past the end of the buffer fails with -1 and leaves the position unchanged.
  if (target > f->size) return static_cast<toff_t>(-1);
  f->pos = static_cast<size_t>(target);
  return target;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// The "m" in the open mode tells libtiff not to map the file, so reading goes through memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  // Only the first error is kept; the buffer cuts a message longer than 255 characters.
  if (f->error.empty()) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    f->error = buf;
  }
  return 1;
}
// Warnings neither fail the decode nor reach the message.
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

GreyImage decodeTiff(const uint8_t* data, size_t size, const std::string& name) {
  MemoryFile file{data, size, 0, {}};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                   TIFFOpenOptionsFree);
  if (!opts) throw ImageError(name + ": out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, &file);
  // Caps any single libtiff allocation at the size of the largest allowed RGBA raster, 4 bytes a
  // pixel, plus 4096 bytes of room.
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
  // A missing tag leaves 0, which checkSize refuses as an image with no pixels.
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  checkSize(w, h, name);
  char why[1024] = "";
  // Asks libtiff whether its RGBA reader handles this layout before the raster is allocated; `why`
  // receives the reason.
  if (!TIFFRGBAImageOK(tif.get(), why)) throw fail(std::string("unsupported TIFF layout: ") + why);
  std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
  // Top-left orientation puts row 0 at the top; the final 1 stops at the first decode error.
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
  // Only binary P5 and P6 are checked; any other input returns untouched for stb_image to judge.
  if (n < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return;
  size_t pos = 2;
  int64_t fields[3] = {0, 0, 0};
  // The three header fields, in order: width, height, maximum value.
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
  // Two bytes a sample above a maximum of 255, three samples a pixel for P6: a P6 file of 100 × 50
  // with maximum 65535 needs 100 × 50 × 3 × 2 = 30000 bytes.
  const int64_t need = fields[0] * fields[1] * (d[1] == '6' ? 3 : 1) * (fields[2] > 255 ? 2 : 1);
  // pos can pass n when the header ends at the file's last byte, leaving no pixels at all.
  if (pos > n || static_cast<int64_t>(n - pos) < need) throw ImageError(name + ": PGM/PPM image cut short");
}

// Little-endian field readers and writers for the BMP headers.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A BMP file in any header form the format defines (core 12 bytes, OS/2 16..64,
// info 40, v2 52, v3 56, v4 108, v5 124), with the pixels anywhere after the
// header and palette, rows top-down or bottom-up, checked to hold every row it
// announces and rewritten as the one plain form the decoder reads (40-byte
// header, masks after it for bit fields, a full palette, bottom-up pixels right
// after). Run-length, Huffman, JPEG and PNG
// compression are refused: the decoder does not read them.
std::vector<uint8_t> canonicalBmp(const uint8_t* d, size_t n, const std::string& name) {
  auto bad = [&](const std::string& why) { return ImageError(name + ": " + why); };
  if (n < 18) throw bad("BMP cut short in its header");
  // The pixel data offset sits at byte 10 of the 14-byte file header, and the info header's own
  // size right after it.
  const uint32_t offBits = le32(d + 10);
  const uint32_t hsz = le32(d + 14);
  // A 12-byte core header stores width and height as unsigned 16-bit values and has no compression
  // field.
  const bool core = hsz == 12;
  if (!core && (hsz < 16 || hsz > 4096)) throw bad("unknown BMP header size " + std::to_string(hsz));
  if (n < 14 + size_t{hsz}) throw bad("BMP cut short in its header");
  const uint8_t* h = d + 14;
  int64_t width, height;
  int planes, bpp;
  uint32_t compression = 0, colours = 0;
  if (core) {
    width = le16(h + 4);
    height = le16(h + 6);
    planes = le16(h + 8);
    bpp = le16(h + 10);
  } else {
    width = static_cast<int32_t>(le32(h + 4));
    // A negative height marks rows stored top-down.
    height = static_cast<int32_t>(le32(h + 8));
    planes = le16(h + 12);
    bpp = le16(h + 14);
    // Compression and palette size are read only if the header is long enough to hold them;
    // otherwise they stay 0.
    if (hsz >= 20) compression = le32(h + 16);
    if (hsz >= 36) colours = le32(h + 32);
  }
  // OS/2 2.x headers (16..64 bytes other than the Windows sizes) give 3 and 4
  // other meanings (Huffman 1D, 24-bit run length).
  const bool os2 = !core && hsz != 40 && hsz != 52 && hsz != 56 && hsz < 108;
  if (planes != 1) throw bad("BMP with " + std::to_string(planes) + " planes");
  if (compression == 1 || compression == 2 || (os2 && compression == 4))
    throw bad("run-length compressed BMP is not supported");
  // Type 3 carries three colour masks and type 6 four, the last for alpha.
  const bool bitFields = !os2 && (compression == 3 || compression == 6);
  if (compression != 0 && !bitFields) throw bad("BMP compression " + std::to_string(compression) + " is not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    throw bad("BMP with " + std::to_string(bpp) + " bits per pixel");
  if (bitFields && bpp != 16 && bpp != 32) throw bad("BMP bit fields need 16 or 32 bits per pixel");
  const int64_t rows = height < 0 ? -height : height;
  // checkSize gets the row count, as the height may be negative.
  checkSize(width, rows, name);

  // Masks: in the header from v2 on, else after a 40-byte header.
  size_t pos = 14 + size_t{hsz};
  uint32_t masks[3] = {0, 0, 0};
  if (bitFields) {
    // From v2 headers on, the masks sit at byte 40 of the header itself.
    const uint8_t* m = h + 40;
    if (hsz < 52) {
      // Only the first three masks are kept; a fourth, for alpha, is skipped over.
      const size_t extra = compression == 6 ? 16 : 12;
      if (n < pos + extra) throw bad("BMP cut short in its colour masks");
      m = d + pos;
      pos += extra;
    }
    for (int i = 0; i < 3; ++i) masks[i] = le32(m + 4 * i);
  }
  // Palette: `colours` entries (0: all 2^bpp; core headers always 2^bpp), 3
  // bytes each in core headers, as many as fit before the pixels. Entries the
  // file leaves out are black.
  if (offBits < pos || offBits > n) throw bad("BMP pixel data offset " + std::to_string(offBits) + " outside the file");
  const size_t entryBytes = core ? 3 : 4;
  // Only 1, 4 and 8 bits a pixel use a palette, of 2, 16 or 256 entries.
  const size_t entries = bpp <= 8 ? size_t{1} << bpp : 0;
  size_t given = core || colours == 0 ? entries : std::min<size_t>(colours, entries);
  // Entries are further limited to what fits between the palette start and the pixel offset.
  given = std::min(given, (offBits - pos) / entryBytes);

  // Each row is padded to whole 4-byte words: 101 pixels at 24 bits are 2424 bits, so (2424 + 31)
  // / 32 = 76 words, 304 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp) + 31) / 32) * 4;
  const uint64_t pixelBytes = stride * static_cast<uint64_t>(rows);
  // offBits is at most n, checked above, so this difference cannot wrap.
  if (n - offBits < pixelBytes) {
    throw bad("BMP cut short (" + std::to_string(n - offBits) + " of " + std::to_string(pixelBytes) +
              " pixel bytes)");
  }

  std::vector<uint8_t> out;
  // An 8-bit palette image gives 14 + 40 + 4 × 256 = 1078 bytes of header before the pixels.
  const size_t headerBytes = 14 + 40 + (bitFields ? 12 : 0) + 4 * entries;
  out.reserve(headerBytes + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  putLe32(out, static_cast<uint32_t>(headerBytes + pixelBytes));
  putLe32(out, 0);
  putLe32(out, static_cast<uint32_t>(headerBytes));
  putLe32(out, 40);
  putLe32(out, static_cast<uint32_t>(width));
  putLe32(out, static_cast<uint32_t>(rows));  // bottom-up: the decoder's size query takes no negative height
  putLe16(out, 1);
  putLe16(out, static_cast<uint16_t>(bpp));
  // Written as type 3 even for a type 6 source, as only three masks follow.
  putLe32(out, bitFields ? 3 : 0);
  putLe32(out, static_cast<uint32_t>(pixelBytes));
  putLe32(out, 0);
  putLe32(out, 0);
  // The palette is always written full, with every one of the 2^bpp entries.
  putLe32(out, static_cast<uint32_t>(entries));
  putLe32(out, 0);
  if (bitFields) for (uint32_t m : masks) putLe32(out, m);
  for (size_t i = 0; i < entries; ++i) {
    if (i < given) {
      const uint8_t* e = d + pos + i * entryBytes;
      // Only the first three bytes of an entry are copied; the fourth is written as 0.
      out.insert(out.end(), {e[0], e[1], e[2], 0});
    } else {
      out.insert(out.end(), {0, 0, 0, 0});
    }
  }
  // Bottom-up pixels are copied as they are; top-down ones are reversed row by row so the positive
  // height written above holds.
  if (height > 0) {
    out.insert(out.end(), d + offBits, d + offBits + pixelBytes);
  } else {
    for (int64_t r = rows - 1; r >= 0; --r) {
      const uint8_t* row = d + offBits + static_cast<uint64_t>(r) * stride;
      out.insert(out.end(), row, row + stride);
    }
  }
  return out;
}

// A JPEG file must reach its end-of-image marker: the decoder pads data cut
// short with zeros and would give a picture of a partial file. Walks the
// marker segments and the entropy-coded data after every start of scan.
void checkJpegComplete(const uint8_t* d, size_t n, const std::string& name) {
  // formatOf has checked that the first two bytes are the start-of-image marker.
  size_t pos = 2;  // after the start-of-image marker
  while (pos + 1 < n) {
    if (d[pos] != 0xFF) throw ImageError(name + ": corrupt JPEG (no marker where one belongs)");
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xD9) return;  // end of image
    // TEM and the restart markers RST0..RST7 are bare two-byte markers with no length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    // A segment whose length bytes lie past the end ends the walk as a file cut short.
    if (pos + 4 > n) break;
    const size_t length = (size_t{d[pos + 2]} << 8) | d[pos + 3];
    if (length < 2) throw ImageError(name + ": corrupt JPEG (bad segment length)");
    // The length counts its own two bytes but not the marker's.
    pos += 2 + length;
    // Only a start of scan is followed by entropy-coded data, which has no length and is skipped
    // byte by byte below.
    if (marker != 0xDA) continue;
    // Entropy-coded data: runs to the next marker that is not a stuffed 0xFF00
    // or a restart marker.
    while (pos + 1 < n && !(d[pos] == 0xFF && d[pos + 1] != 0x00 && !(d[pos + 1] >= 0xD0 && d[pos + 1] <= 0xD7)))
      ++pos;
  }
  // Reached when the walk runs off the end without meeting an end-of-image marker.
  throw ImageError(name + ": JPEG cut short (no end-of-image marker)");
}

enum class Format { kTiff, kPng, kBmp, kPnm, kJpeg, kUnknown };

// TIFF is tested first; PGM/PPM only in the binary forms P5 and P6, so text PNM and other formats
// come back unknown.
Format formatOf(const uint8_t* d, size_t n) {
  if (isTiff(d, n)) return Format::kTiff;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::kPng;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return Format::kBmp;
  if (n >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6')) return Format::kPnm;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::kJpeg;
  return Format::kUnknown;
}

GreyImage decodeWithStb(const uint8_t* data, size_t size, const std::string& name) {
  // stb_image takes the length as an int.
  if (size > static_cast<size_t>(INT32_MAX)) throw ImageError(name + ": file too large");
  const int len = static_cast<int>(size);
  checkPnmLength(data, size, name);
  int w = 0, h = 0, comp = 0;
  // Only the header is read here, so the dimensions are checked before stb_image allocates pixels.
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
    // The one-channel buffer is copied whole, one byte a pixel.
    std::memcpy(out.pixels.data(), p, out.pixels.size());
  } else {
    for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = greyOf(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  }
  return out;
}

}  // namespace

GreyImage decodeGreyImage(const uint8_t* data, size_t size, const std::string& name) {
  // Checked before formatOf, whose tests read the first bytes.
  if (!data || size == 0) throw ImageError(name + ": empty file");
  // The same bound readGreyImage gives readFile.
  if (size > kMaxImageFileBytes) throw ImageError(name + ": file too large");
  switch (formatOf(data, size)) {
    case Format::kTiff:
      return decodeTiff(data, size, name);
    case Format::kBmp: {
      // The rewritten file lives in `plain` until decodeWithStb has copied its pixels out.
      const std::vector<uint8_t> plain = canonicalBmp(data, size, name);
      return decodeWithStb(plain.data(), plain.size(), name);
    }
    case Format::kJpeg: {
      checkJpegComplete(data, size, name);
      vxfp::GreyImage grey;
      std::string why;
      if (!vxfp::decodeJpeg(data, size, grey, why)) throw ImageError(name + ": " + why);
      // JPEG dimensions are known only after decoding, so they are checked last here.
      checkSize(grey.width, grey.height, name);
      GreyImage out(grey.width, grey.height);
      out.pixels = std::move(grey.pixels);
      return out;
    }
    case Format::kPng:
    case Format::kPnm:
      return decodeWithStb(data, size, name);
    case Format::kUnknown:
      break;
  }
  throw ImageError(name + ": not a readable TIFF, PNG, BMP, PGM or JPEG image");
}

GreyImage readGreyImage(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = readFile(path, kMaxImageFileBytes);
  } catch (const FileError& e) {
    throw ImageError(e.what());
  }
  return decodeGreyImage(bytes.data(), bytes.size(), path);
}

// Binary PGM with maximum 255 and rows laid end to end with no padding: a 2 × 2 image is the
// 11-byte header "P5\n2 2\n255\n" followed by 4 pixel bytes.
std::vector<uint8_t> encodePgm(int width, int height, const uint8_t* const* rows) {
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.reserve(header.size() + static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) out.insert(out.end(), rows[y], rows[y] + width);
  return out;
}

void writePgm(const std::string& path, int width, int height, const uint8_t* const* rows) {
  const std::vector<uint8_t> bytes = encodePgm(width, height, rows);
  try {
    writeFile(path, bytes.data(), bytes.size());
  } catch (const FileError& e) {
    throw ImageError(e.what());
  }
}

void writePgm(const std::string& path, const GreyImage& image) {
  std::vector<const uint8_t*> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) rows[y] = image.row(y);
  writePgm(path, image.width, image.height, rows.data());
}

void writePng(const std::string& path, int width, int height, int channels, const uint8_t* pixels) {
  // Only grey or RGB, one or three bytes a pixel, can be written.
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3))
    throw ImageError("cannot write " + path + ": bad picture size");
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(width);
  img.height = static_cast<png_uint_32>(height);
  img.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // Encoded in memory first, so that writing the file is checked like every other write.
  png_alloc_size_t size = 0;
  std::vector<uint8_t> bytes;
  // With a null buffer the call only reports the size the encoding needs; the second call fills a
  // buffer of that size.
  int ok = png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, nullptr);
  if (ok) {
    bytes.resize(size);
    ok = png_image_write_to_memory(&img, bytes.data(), &size, 0, pixels, 0, nullptr);
  }
  // Copied before png_image_free releases the image's state.
  const std::string why = img.message;
  png_image_free(&img);
  if (!ok) throw ImageError("cannot write " + path + (why.empty() ? "" : " (" + why + ")"));
  try {
    writeFile(path, bytes.data(), size);
  } catch (const FileError& e) {
    throw ImageError(e.what());
  }
}

}  // namespace tamsek::cli

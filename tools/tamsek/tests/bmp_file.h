// BMP files of a grey image in any of the layouts the format defines, for the
// tests of the image reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tamsek/image_io.h"

namespace tamsek::testing {

// One BMP variant to write; makeBmp and bmpExpected read the same fields, so each test knows which
// grey a reader must return.
struct BmpLayout {
  uint32_t headerSize = 40;  // 12 core, 16..64 OS/2, 40, 52, 56, 108, 124
  int bpp = 8;               // 1, 4, 8 (grey palettes), 16, 24, 32
  bool topDown = false;      // negative height (not in core headers)
  bool bitFields = false;    // 16 and 32 bits: masks given (16: 5-6-5; 32: red in the low byte)
  uint32_t gap = 0;          // bytes between the palette and the pixels
  uint32_t coloursUsed = 0;  // palette entries stored (0: all)
};

// The grey value a reader must give for `v` stored in the layout.
inline int bmpExpected(int v, const BmpLayout& l) {
  switch (l.bpp) {
    case 1: return v >= 128 ? 255 : 0;
    // Only the high nibble is stored, and × 17 maps it back onto 0..255: for example 200 → 12 →
    // 204.
    case 4: return (v >> 4) * 17;
    // Values beyond the last stored palette entry are clamped: with coloursUsed 100, a value of
    // 150 becomes 99.
    case 8: return l.coloursUsed ? std::min<int>(v, int(l.coloursUsed) - 1) : v;
    default: return v;
  }
}

inline std::string makeBmp(const cli::GreyImage& g, const BmpLayout& l) {
  std::string s;
  auto u8 = [&](int v) { s.push_back(static_cast<char>(v & 0xFF)); };
  auto u16 = [&](uint32_t v) { u8(int(v)); u8(int(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const bool core = l.headerSize == 12;
  // With a 40-byte header, the three bit-field masks follow the header as 12 extra bytes.
  const bool masksAfter = l.bitFields && l.headerSize == 40;
  const uint32_t entries = l.bpp <= 8 ? (l.coloursUsed ? l.coloursUsed : 1u << l.bpp) : 0;
  const uint32_t paletteBytes = entries * (core ? 3 : 4);
  // The pixel offset is the 14-byte file header plus the header, masks, palette and gap.
  const uint32_t offBits = 14 + l.headerSize + (masksAfter ? 12 : 0) + paletteBytes + l.gap;
  // Rows are padded to whole 4-byte words: width 10 at 4 bits gives (40 + 31) / 32 × 4 = 8 bytes.
  const uint32_t stride = ((uint32_t(g.width) * uint32_t(l.bpp) + 31) / 32) * 4;
  s += "BM";
  u32(offBits + stride * uint32_t(g.height));
  u32(0);
  u32(offBits);
  const size_t header = s.size();
  u32(l.headerSize);
  uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  if (l.bpp == 32) masks[0] = 0x000000FF, masks[1] = 0x0000FF00, masks[2] = 0x00FF0000;
  // The core header has 16-bit width and height fields and no top-down form.
  if (core) {
    u16(uint32_t(g.width));
    u16(uint32_t(g.height));
    u16(1);
    u16(uint32_t(l.bpp));
  } else {
    u32(uint32_t(g.width));
    // A negative height marks rows stored top row first.
    u32(uint32_t(l.topDown ? -g.height : g.height));
    u16(1);
    u16(uint32_t(l.bpp));
    // Shorter OS/2 headers stop after whatever fields fit in headerSize; compression 3 announces
    // bit fields.
    if (l.headerSize >= 20) u32(l.bitFields ? 3 : 0);
    if (l.headerSize >= 24) u32(stride * uint32_t(g.height));
    // Fills the two resolution fields.
    if (l.headerSize >= 32) u32(19685), u32(19685);
    if (l.headerSize >= 40) u32(l.coloursUsed), u32(0);
    if (l.headerSize >= 52 && l.bitFields) for (uint32_t m : masks) u32(m);
    while (s.size() < header + l.headerSize) u8(0);
    if (masksAfter) for (uint32_t m : masks) u32(m);
  }
  for (uint32_t i = 0; i < entries; ++i) {
    const int grey = l.bpp == 1 ? (i ? 255 : 0) : l.bpp == 4 ? int(i) * 17 : int(i);
    u8(grey), u8(grey), u8(grey);
    if (!core) u8(0);
  }
  // Non-zero filler that a reader must skip by following the pixel offset.
  s.append(l.gap, '\x5a');
  for (int r = 0; r < g.height; ++r) {
    // Bottom-up files store the last image row first.
    const int y = l.topDown ? r : g.height - 1 - r;
    const uint8_t* row = g.row(y);
    std::vector<uint8_t> bytes(stride, 0);
    for (int x = 0; x < g.width; ++x) {
      const int v = row[x];
      switch (l.bpp) {
        // In 1-bit rows, the most significant bit is the leftmost pixel.
        case 1: if (v >= 128) bytes[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8)); break;
        // In 4-bit rows, even x goes in the high nibble.
        case 4: bytes[size_t(x / 2)] |= uint8_t((v >> 4) << (x % 2 ? 0 : 4)); break;
        case 8: bytes[size_t(x)] = uint8_t(l.coloursUsed ? std::min<int>(v, int(l.coloursUsed) - 1) : v); break;
        case 16: {
          // With masks the layout is 5-6-5, so green keeps 6 bits (v >> 2); without masks it is
          // 5-5-5.
          const uint32_t w = l.bitFields ? ((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3)
                                         : ((v >> 3) << 10) | ((v >> 3) << 5) | (v >> 3);
          bytes[size_t(2 * x)] = uint8_t(w), bytes[size_t(2 * x + 1)] = uint8_t(w >> 8);
          break;
        }
        case 24: for (int k = 0; k < 3; ++k) bytes[size_t(3 * x + k)] = uint8_t(v); break;
        // The fourth byte is set to 255 and the first three carry the grey.
        case 32: for (int k = 0; k < 4; ++k) bytes[size_t(4 * x + k)] = uint8_t(k == 3 ? 255 : v); break;
      }
    }
    s.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return s;
}

}  // namespace tamsek::testing

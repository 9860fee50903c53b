// Templates of the second-generation algorithm. Every template starts with a
// 10-byte header:
//
//   bytes 0-3  "FPS2"
//   byte  4    format version (1, 2 or 3)
//   byte  5    kind: 0 sample (from one image), 1 registration
//   byte  6    image quality 0..100 (registration: the lowest of its samples)
//   byte  7    version 1: flags (bit 0: the compact template carries map rows);
//              versions 2 and 3: number of views (1..3)
//   bytes 8-9  total length in bytes, big-endian (header included), at most 1024
//
// Version 3 (written now) then holds its views, each the minutiae of one
// impression: a registration keeps up to three impressions of the finger,
// most central first, as many as fit.
//
//   per view:  1 byte minutia count n, then n records of 6 bytes:
//              x (16 bits, big-endian): bits 0-11 the coordinate 0..4095,
//                bits 12-15 the high half of the ridge period byte,
//              y (16 bits): bits 0-11 the coordinate, bits 12-15 the low
//                half of the ridge period byte (0: unknown),
//              direction 0..239,
//              bit 7 type (1 bifurcation), bits 0-6 quality 0..100
//
// Version 2 (written by the earlier library, still read) is the same without
// ridge periods: bits 12-15 of x and y are 0.
//
// Version 1 (written by the earlier library, still read) holds one compact
// template of the first-generation algorithm; its minutiae form one view with
// a neutral quality.
//
// Descriptors are not stored: the matcher computes them from the minutiae.
#pragma once

#include <cstdint>
#include <vector>

#include "fps/print.h"

namespace tamsek::fps {

inline constexpr int kHeaderSize = 10;
inline constexpr int kMaxTemplateSize = 1024;
inline constexpr std::uint8_t kFormatCompact = 1;  // the earlier library's version
inline constexpr std::uint8_t kFormatViews = 2;    // views without ridge periods
inline constexpr std::uint8_t kFormatPeriods = 3;  // views with ridge periods: the current version
inline constexpr std::uint8_t kSampleTemplate = 0;
inline constexpr std::uint8_t kRegistrationTemplate = 1;
inline constexpr int kMaxViews = 3;
inline constexpr int kMinutiaRecord = 6;
// Quality given to minutiae of version-1 templates, which carry none.
inline constexpr std::uint8_t kNeutralQuality = 50;

struct TemplateContent {
  std::uint8_t version = 0;
  std::uint8_t kind = 0;
  std::uint8_t quality = 0;
  std::vector<Print> views;
};

// Writes a version-3 template of `kind` holding views[0..count) (count
// 1..kMaxViews) into out (kMaxTemplateSize bytes). Views that do not fit
// after the first are left out; the first is cut to its most reliable
// minutiae if it alone does not fit. Returns the length (> 0), or 0 when
// there is nothing to write.
int writeTemplate(const Print* views, int count, std::uint8_t kind, int quality, std::uint8_t* out);

// Length of the template at `bytes` from its header (10 bytes are read); 0
// when the header is not one of ours or the length is out of range.
int templateLength(const std::uint8_t* bytes);

// Decodes the template at `bytes`; at most min(available, its header length)
// bytes are read (available < 0: the header's length is trusted, as for the
// engine's 1024-byte buffers). Returns false for anything that is not a
// well-formed template: wrong magic or version, a length beyond the bytes
// given, counts that run past the end, values out of range.
bool readTemplate(const std::uint8_t* bytes, int available, TemplateContent& content);

}  // namespace tamsek::fps

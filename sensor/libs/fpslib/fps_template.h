// The second-generation template: a 10-byte header and one compact template of
// our own algorithm.
//
//   bytes 0-3  "FPS2"
//   byte  4    format version (1)
//   byte  5    kind: 0 sample (from one image), 1 registration (merged)
//   byte  6    image quality 0..100 of the sample (registration: the lowest)
//   byte  7    flags: bit 0 set when the compact template carries map rows
//   bytes 8-9  total length in bytes, big-endian (header included)
//   bytes 10-  the compact template
#pragma once

#include <cstdint>
#include <span>

#include "core/feature_set.h"

namespace tamsek::fps {

inline constexpr int kHeaderSize = 10;
inline constexpr int kMaxTemplateSize = 1024;
inline constexpr std::uint8_t kFormatVersion = 1;
inline constexpr std::uint8_t kSampleTemplate = 0;
inline constexpr std::uint8_t kRegistrationTemplate = 1;

// Writes `record` as a template of `kind` into out (kMaxTemplateSize bytes):
// with the map when it fits, else without. Returns the length, or 0.
int writeTemplate(const FeatureSet& record, std::uint8_t kind, int quality, std::uint8_t* out);

// Length of the template at `bytes` from its header; 0 when the header is not
// ours or the length is out of range.
int templateLength(const std::uint8_t* bytes);

// Decodes the template at `bytes` (templateLength bytes are read); false when
// it is not a valid template.
bool readTemplate(const std::uint8_t* bytes, FeatureSet& record);

// The compact template inside a valid template.
std::span<const std::uint8_t> compactPart(const std::uint8_t* bytes);

}  // namespace tamsek::fps

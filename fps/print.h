// The second-generation algorithm's view of one fingerprint: its minutiae with
// a reliability each, as extraction finds them and as templates store them.
// Descriptors (cylinders) are computed from this record when matching.
#pragma once

#include <cstdint>

namespace tamsek::fps {

// The most minutiae one view keeps. A template of 1024 bytes holds 168 of
// them (six bytes each); extraction keeps the most reliable ones when a print
// has more, which only happens on very large or very noisy images.
inline constexpr int kMaxPrintMinutiae = 160;
// Minutia coordinates (at 500 dpi) lie in 0..kMaxCoordinate; templates with
// others are refused.
inline constexpr int kMaxCoordinate = 4095;

struct Minutia {
  std::int16_t x, y;        // pixels, 500 dpi
  std::uint8_t direction;   // 0..239, 1.5-degree units (the extraction's convention)
  std::uint8_t type;        // 0 ridge ending, 1 bifurcation
  std::uint8_t quality;     // 0..100: reliability of the ridge flow around it
  std::uint8_t period;      // local ridge period in quarter pixels at 500 dpi (8..255); 0 unknown
};

// Ridge periods outside this range (quarter pixels: 2 to 63.75 px) are not
// measured but unknown.
inline constexpr int kMinPeriod = 8;
inline constexpr int kMaxPeriod = 255;

struct Print {
  int count = 0;
  Minutia minutiae[kMaxPrintMinutiae];
};

}  // namespace tamsek::fps

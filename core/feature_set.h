// The fixed-capacity feature record that extraction fills and that templates,
// the matcher, the enrollment merge and the cache work on.
#pragma once

#include <cstdint>
#include <cstring>

namespace tamsek {

inline constexpr int kMaxMinutiae = 1024;
inline constexpr int kMaxSingular = 64;
inline constexpr int kMaxMapSide = 128;
inline constexpr uint8_t kNoOrientation = 255;  // map cell without ridge information

struct FeatureSet {
  uint8_t density;
  int32_t minutiaCount;
  int32_t x[kMaxMinutiae];
  int32_t y[kMaxMinutiae];
  int32_t direction[kMaxMinutiae];  // 0..239, 1.5-degree units
  int32_t type[kMaxMinutiae];       // 0 ridge ending, 1 bifurcation
  int32_t variation[kMaxMinutiae];  // 0..255; -1 = unknown
  int32_t singularCount;
  int32_t singularX[kMaxSingular];
  int32_t singularY[kMaxSingular];
  int32_t singularDirection[kMaxSingular];
  int32_t singularType[kMaxSingular];  // 1 = core
  int32_t mapWidth;
  int32_t mapHeight;
  uint8_t orientationMap[kMaxMapSide][kMaxMapSide];
};

// All zero, every map cell 255.
inline void clearFeatureSet(FeatureSet& f) {
  std::memset(&f, 0, sizeof f);
  std::memset(f.orientationMap, kNoOrientation, sizeof f.orientationMap);
}

// Copies the meaningful entries; the destination keeps its own minutia types.
void copyFeatureSet(FeatureSet& destination, const FeatureSet& source);

}  // namespace tamsek

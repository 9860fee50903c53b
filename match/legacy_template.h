// The two older template families: the legacy compact template (versions 24
// and 25, header word 0xCA80 + version) and the star template (starts "*C").
// Both store minutiae with y as steps in ascending order and directions in
// degrees; readers fill the intermediate TFPData record and a singular block,
// which legacyToFeatureSet turns into a FeatureSet.
#pragma once

#include <cstdint>
#include <span>

#include "core/feature_set.h"

namespace tamsek {

inline constexpr int kLegacyMaxMinutiae = 1024;
inline constexpr int kLegacyMapSide = 64;
inline constexpr int kLegacyMaxSingular = 100;

struct TFPData {
  int32_t minutiaCount;
  int32_t x[kLegacyMaxMinutiae];
  int32_t y[kLegacyMaxMinutiae];
  int32_t direction[kLegacyMaxMinutiae];  // degrees
  int32_t variation[kLegacyMaxMinutiae];  // 7 bits
  int32_t mapSize;                        // blocks, square
  uint8_t map[kLegacyMapSide][kLegacyMapSide];
};

struct SingularBlock {
  uint8_t density;
  int32_t count;
  int32_t x[kLegacyMaxSingular];
  int32_t y[kLegacyMaxSingular];
  int32_t direction[kLegacyMaxSingular];  // degrees
  int32_t type[kLegacyMaxSingular];
};

// Reads a legacy compact template; returns the bytes consumed, or 0 when refused
// (no family mark, a kind other than `requiredKind` unless that is 2, map size 0,
// a malformed map row, or bytes shorter than the counts they claim).
int readLegacyCompact(std::span<const uint8_t> bytes, TFPData& data, SingularBlock& singular,
                      int requiredKind);

// Reads a star template into `record`; returns the bytes consumed, or 0 when refused.
int readStarTemplate(std::span<const uint8_t> bytes, FeatureSet& record);

// True when the bytes start with the star template's "*C".
bool isStarTemplate(std::span<const uint8_t> bytes);

// Degrees (0..511 as stored) to the 240-step direction of FeatureSet:
// n = (d * 240 / 360 + 120) mod 240, direction = (240 - n) mod 240.
int degreesToDirection(int degrees);

// Clears `record` and fills it from the intermediate record; without a singular
// block the density is 0 and there are no singular points. Minutia types are 0.
void legacyToFeatureSet(const TFPData& data, const SingularBlock* singular, FeatureSet& record);

}  // namespace tamsek

/*
 * Copies one feature record into another field by field, clamping each count to its array capacity
 * before copying, so the stored count may exceed what was copied.
 */
#include "core/feature_set.h"

namespace tamsek {

void copyFeatureSet(FeatureSet& d, const FeatureSet& s) {
  // Copying a record onto itself would hand memcpy overlapping buffers, so it returns at once.
  if (&d == &s) return;
  d.density = s.density;
  d.minutiaCount = s.minutiaCount;
  // A negative count copies nothing, and a count of 1500 copies 1024 entries while minutiaCount
  // still holds 1500.
  const size_t n = static_cast<size_t>(s.minutiaCount < 0 ? 0
                                       : s.minutiaCount > kMaxMinutiae ? kMaxMinutiae
                                                                       : s.minutiaCount);
  std::memcpy(d.x, s.x, n * sizeof(int32_t));
  std::memcpy(d.y, s.y, n * sizeof(int32_t));
  std::memcpy(d.direction, s.direction, n * sizeof(int32_t));
  std::memcpy(d.variation, s.variation, n * sizeof(int32_t));
  d.singularCount = s.singularCount;
  const size_t k = static_cast<size_t>(s.singularCount < 0 ? 0
                                       : s.singularCount > kMaxSingular ? kMaxSingular
                                                                        : s.singularCount);
  std::memcpy(d.singularX, s.singularX, k * sizeof(int32_t));
  std::memcpy(d.singularY, s.singularY, k * sizeof(int32_t));
  std::memcpy(d.singularDirection, s.singularDirection, k * sizeof(int32_t));
  std::memcpy(d.singularType, s.singularType, k * sizeof(int32_t));
  d.mapWidth = s.mapWidth;
  d.mapHeight = s.mapHeight;
  std::memcpy(d.orientationMap, s.orientationMap, sizeof d.orientationMap);
}

}  // namespace tamsek

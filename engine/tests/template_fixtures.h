// Small templates for the engine's template tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/feature_set.h"
#include "match/compact_template.h"

namespace tamsek::engine::test {

// A compact template of the given kind and version: a dozen minutiae and a
// small orientation map.
inline std::vector<std::uint8_t> compactTemplate(int version, int kind = kKindRegistration, unsigned seed = 1) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = static_cast<std::uint8_t>(90 + seed % 20);
  for (int i = 0; i < 12; ++i) {
    const int m = f->minutiaCount++;
    f->x[m] = 40 + 20 * i + static_cast<int>(seed % 7);
    f->y[m] = 60 + 15 * (i % 5);
    f->direction[m] = (i * 37 + static_cast<int>(seed)) % 240;
    f->type[m] = i & 1;
    f->variation[m] = 50;
  }
  f->mapWidth = 6;
  f->mapHeight = 5;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) f->orientationMap[y][x] = static_cast<std::uint8_t>((x * 7 + y * 3) % 120);
  std::vector<std::uint8_t> bytes(kTemplateBudget);
  bytes.resize(static_cast<std::size_t>(writeCompactTemplate(*f, kind, true, version, bytes.data())));
  return bytes;
}

}  // namespace tamsek::engine::test

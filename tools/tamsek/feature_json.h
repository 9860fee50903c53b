// FeatureSet <-> JSON, in the shape `tamsek template decode` prints.
#pragma once

#include <nlohmann/json.hpp>

#include "core/feature_set.h"

namespace tamsek::cli {

// {"density", "minutiae":[{x,y,direction,type,variation}], "singular":[{x,y,direction,type}],
//  "mapWidth", "mapHeight", "map":[[row 0], ...]}
nlohmann::json featureSetToJson(const FeatureSet& f);
// The ranges a feature file may use: what every template family stores (9-bit
// coordinates, a byte for a minutia direction, six bits for a minutia type and
// three for a singular type, each plus one, nine bits for a singular direction
// up to 359). Values beyond them would be changed by any template they go into.
inline constexpr int kFeatureCoordinateMax = 511;
inline constexpr int kMinutiaDirectionMax = 255;
inline constexpr int kMinutiaTypeMax = 62;
inline constexpr int kSingularDirectionMax = 359;
inline constexpr int kSingularTypeMax = 6;

// The reverse; missing map cells are 255. Throws CommandError on a bad shape
// or a value outside the ranges above.
void featureSetFromJson(const nlohmann::json& j, FeatureSet& f);

}  // namespace tamsek::cli

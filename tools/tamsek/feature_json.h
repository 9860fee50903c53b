// FeatureSet <-> JSON, in the shape `tamsek template decode` prints.
#pragma once

#include <nlohmann/json.hpp>

#include "core/feature_set.h"

namespace tamsek::cli {

// {"density", "minutiae":[{x,y,direction,type,variation}], "singular":[{x,y,direction,type}],
//  "mapWidth", "mapHeight", "map":[[row 0], ...]}
nlohmann::json featureSetToJson(const FeatureSet& f);
// The reverse; missing map cells are 255. Throws CommandError on a bad shape.
void featureSetFromJson(const nlohmann::json& j, FeatureSet& f);

}  // namespace tamsek::cli

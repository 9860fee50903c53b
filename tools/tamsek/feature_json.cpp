#include "tools/tamsek/feature_json.h"

#include <algorithm>
#include <string>

#include "tools/tamsek/commands.h"

namespace tamsek::cli {

using nlohmann::json;

json featureSetToJson(const FeatureSet& f) {
  json j;
  j["density"] = f.density;
  json minutiae = json::array();
  const int n = std::clamp(f.minutiaCount, 0, kMaxMinutiae);
  for (int i = 0; i < n; ++i)
    minutiae.push_back({{"x", f.x[i]}, {"y", f.y[i]}, {"direction", f.direction[i]},
                        {"type", f.type[i]}, {"variation", f.variation[i]}});
  j["minutiae"] = std::move(minutiae);
  json singular = json::array();
  const int s = std::clamp(f.singularCount, 0, kMaxSingular);
  for (int i = 0; i < s; ++i)
    singular.push_back({{"x", f.singularX[i]}, {"y", f.singularY[i]},
                        {"direction", f.singularDirection[i]}, {"type", f.singularType[i]}});
  j["singular"] = std::move(singular);
  const int w = std::clamp(f.mapWidth, 0, kMaxMapSide);
  const int h = std::clamp(f.mapHeight, 0, kMaxMapSide);
  j["mapWidth"] = f.mapWidth;
  j["mapHeight"] = f.mapHeight;
  json map = json::array();
  for (int r = 0; r < h; ++r)
    map.push_back(json(std::vector<int>(f.orientationMap[r], f.orientationMap[r] + w)));
  j["map"] = std::move(map);
  return j;
}

namespace {

int intField(const json& j, const char* key, int fallback, bool required) {
  auto it = j.find(key);
  if (it == j.end()) {
    if (required) throw CommandError(std::string("missing field \"") + key + "\"");
    return fallback;
  }
  if (!it->is_number_integer()) throw CommandError(std::string("field \"") + key + "\" is not an integer");
  return it->get<int>();
}

const json& arrayField(const json& j, const char* key) {
  static const json empty = json::array();
  auto it = j.find(key);
  if (it == j.end()) return empty;
  if (!it->is_array()) throw CommandError(std::string("field \"") + key + "\" is not an array");
  return *it;
}

}  // namespace

void featureSetFromJson(const json& j, FeatureSet& f) {
  if (!j.is_object()) throw CommandError("feature JSON must be an object");
  clearFeatureSet(f);
  f.density = static_cast<uint8_t>(std::clamp(intField(j, "density", 0, false), 0, 255));
  const json& minutiae = arrayField(j, "minutiae");
  if (minutiae.size() > kMaxMinutiae) throw CommandError("more than 1024 minutiae");
  f.minutiaCount = static_cast<int>(minutiae.size());
  for (int i = 0; i < f.minutiaCount; ++i) {
    const json& m = minutiae[i];
    if (!m.is_object()) throw CommandError("a minutia is not an object");
    f.x[i] = intField(m, "x", 0, true);
    f.y[i] = intField(m, "y", 0, true);
    f.direction[i] = intField(m, "direction", 0, true);
    f.type[i] = intField(m, "type", 0, false);
    f.variation[i] = intField(m, "variation", 0, false);
  }
  const json& singular = arrayField(j, "singular");
  if (singular.size() > kMaxSingular) throw CommandError("more than 64 singular points");
  f.singularCount = static_cast<int>(singular.size());
  for (int i = 0; i < f.singularCount; ++i) {
    const json& s = singular[i];
    if (!s.is_object()) throw CommandError("a singular point is not an object");
    f.singularX[i] = intField(s, "x", 0, true);
    f.singularY[i] = intField(s, "y", 0, true);
    f.singularDirection[i] = intField(s, "direction", 0, true);
    f.singularType[i] = intField(s, "type", 0, true);
  }
  f.mapWidth = intField(j, "mapWidth", 0, false);
  f.mapHeight = intField(j, "mapHeight", 0, false);
  if (f.mapWidth < 0 || f.mapWidth > kMaxMapSide || f.mapHeight < 0 || f.mapHeight > kMaxMapSide)
    throw CommandError("map size outside 0..128");
  const json& map = arrayField(j, "map");
  if (map.size() > static_cast<size_t>(f.mapHeight)) throw CommandError("more map rows than mapHeight");
  for (size_t r = 0; r < map.size(); ++r) {
    if (!map[r].is_array() || map[r].size() > static_cast<size_t>(f.mapWidth))
      throw CommandError("map row " + std::to_string(r) + " is not an array of at most mapWidth values");
    for (size_t c = 0; c < map[r].size(); ++c) {
      if (!map[r][c].is_number_integer()) throw CommandError("map cell is not an integer");
      f.orientationMap[r][c] = static_cast<uint8_t>(std::clamp(map[r][c].get<int>(), 0, 255));
    }
  }
}

}  // namespace tamsek::cli

/*
 * Converts a FeatureSet to the JSON object described in the header and back. The writer emits only
 * the counted minutiae and singular points, each count clamped into its array's bounds, and the
 * orientation map as rows of byte values. The reader clears the set, checks every field through
 * intField and arrayField, and throws CommandError at the first bad value, with a prefix naming
 * the minutia or singular point at fault.
 */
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
  // A count outside 0..kMaxMinutiae cannot index past the arrays: -3 writes no minutiae, and a
  // count above the maximum writes kMaxMinutiae of them.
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
  // The clamped sizes bound the rows and cells copied below, so at most kMaxMapSide rows of
  // kMaxMapSide cells are read.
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

// An integer field within lo..hi. Values beyond any int (JSON allows any
// size) are refused like any other value out of range.
int intField(const json& j, const char* key, int fallback, bool required, int lo, int hi,
             const std::string& where) {
  // `where` prefixes each message, so a missing x in the fourth minutia reads: minutia 3: missing
  // field "x".
  auto it = j.find(key);
  if (it == j.end()) {
    if (required) throw CommandError(where + "missing field \"" + key + "\"");
    return fallback;
  }
  if (!it->is_number_integer()) throw CommandError(where + "field \"" + key + "\" is not an integer");
  // An unsigned value above hi is never read as int64_t, where one above INT64_MAX would turn
  // negative; 18446744073709551615 becomes hi + 1 and fails the range check below.
  const bool huge = it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi);
  const int64_t v = huge ? int64_t{hi} + 1 : it->get<int64_t>();
  if (v < lo || v > hi) {
    throw CommandError(where + "field \"" + key + "\" is " + it->dump() + ", outside " + std::to_string(lo) +
                       ".." + std::to_string(hi));
  }
  return static_cast<int>(v);
}

const json& arrayField(const json& j, const char* key) {
  // Static so the reference returned for a missing key stays valid after the call; a missing array
  // then loops zero times.
  static const json empty = json::array();
  auto it = j.find(key);
  if (it == j.end()) return empty;
  if (!it->is_array()) throw CommandError(std::string("field \"") + key + "\" is not an array");
  return *it;
}

}  // namespace

void featureSetFromJson(const json& j, FeatureSet& f) {
  if (!j.is_object()) throw CommandError("feature JSON must be an object");
  // Cleared first so every field the JSON leaves out keeps its cleared value, not whatever f held
  // before; on a throw f is left partly filled.
  clearFeatureSet(f);
  f.density = static_cast<uint8_t>(intField(j, "density", 0, false, 0, 255, ""));
  const json& minutiae = arrayField(j, "minutiae");
  // Checked before the count is stored, so the loop below never writes past index kMaxMinutiae -
  // 1.
  if (minutiae.size() > kMaxMinutiae) throw CommandError("more than 1024 minutiae");
  f.minutiaCount = static_cast<int>(minutiae.size());
  for (int i = 0; i < f.minutiaCount; ++i) {
    const json& m = minutiae[i];
    const std::string where = "minutia " + std::to_string(i) + ": ";
    if (!m.is_object()) throw CommandError(where + "not an object");
    f.x[i] = intField(m, "x", 0, true, 0, kFeatureCoordinateMax, where);
    f.y[i] = intField(m, "y", 0, true, 0, kFeatureCoordinateMax, where);
    f.direction[i] = intField(m, "direction", 0, true, 0, kMinutiaDirectionMax, where);
    f.type[i] = intField(m, "type", 0, false, -1, kMinutiaTypeMax, where);
    f.variation[i] = intField(m, "variation", 0, false, 0, 255, where);
  }
  const json& singular = arrayField(j, "singular");
  if (singular.size() > kMaxSingular) throw CommandError("more than 64 singular points");
  f.singularCount = static_cast<int>(singular.size());
  for (int i = 0; i < f.singularCount; ++i) {
    const json& s = singular[i];
    const std::string where = "singular point " + std::to_string(i) + ": ";
    if (!s.is_object()) throw CommandError(where + "not an object");
    f.singularX[i] = intField(s, "x", 0, true, 0, kFeatureCoordinateMax, where);
    f.singularY[i] = intField(s, "y", 0, true, 0, kFeatureCoordinateMax, where);
    f.singularDirection[i] = intField(s, "direction", 0, true, 0, kSingularDirectionMax, where);
    f.singularType[i] = intField(s, "type", 0, true, -1, kSingularTypeMax, where);
  }
  // Width and height are read before the map because its row and cell checks compare against them.
  f.mapWidth = intField(j, "mapWidth", 0, false, 0, kMaxMapSide, "");
  f.mapHeight = intField(j, "mapHeight", 0, false, 0, kMaxMapSide, "");
  const json& map = arrayField(j, "map");
  // Fewer rows, or shorter rows, than the sizes announce are accepted; cells not given keep what
  // clearFeatureSet left there.
  if (map.size() > static_cast<size_t>(f.mapHeight)) throw CommandError("more map rows than mapHeight");
  for (size_t r = 0; r < map.size(); ++r) {
    if (!map[r].is_array() || map[r].size() > static_cast<size_t>(f.mapWidth))
      throw CommandError("map row " + std::to_string(r) + " is not an array of at most mapWidth values");
    for (size_t c = 0; c < map[r].size(); ++c) {
      const json& cell = map[r][c];
      // Tested in the signedness the value carries, so neither -1 nor a value above 255 wraps into
      // range; 3.0 fails as not an integer.
      const bool byte = cell.is_number_integer() && (cell.is_number_unsigned() ? cell.get<uint64_t>() <= 255
                                                                               : cell.get<int64_t>() >= 0 &&
                                                                                     cell.get<int64_t>() <= 255);
      if (!byte) throw CommandError("map row " + std::to_string(r) + " cell " + std::to_string(c) + " is not an integer 0..255");
      f.orientationMap[r][c] = static_cast<uint8_t>(cell.get<int>());
    }
  }
}

}  // namespace tamsek::cli

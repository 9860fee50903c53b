/*
 * Chooses a reader for a template from its leading bytes and builds conversions on top of that
 * choice. templateFamily recognises star templates first, then requires the family mark and splits
 * by version; decodeTemplate, templateLength and fitTemplate all go through it. fitTemplate
 * re-encodes a decoded record as an extended template and, when even the form without map is too
 * long, uses dropOuterMinutiae to shed minutiae until it fits.
 */
#include "match/template_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "match/compact_template.h"
#include "match/extended_template.h"
#include "match/legacy_template.h"

namespace tamsek {

TemplateFamily templateFamily(std::span<const uint8_t> in) {
  // Star templates are recognised before the family mark is checked.
  if (isStarTemplate(in)) return TemplateFamily::kStar;
  if (!hasTemplateMark(in)) return TemplateFamily::kUnknown;
  const int v = templateVersion(in.data());
  if (v <= 25) return TemplateFamily::kLegacy;
  if (v <= 32) return TemplateFamily::kCompact;
  return TemplateFamily::kExtended;
}

const char* templateFamilyName(TemplateFamily family) {
  switch (family) {
    case TemplateFamily::kCompact: return "compact";
    case TemplateFamily::kLegacy: return "legacy";
    case TemplateFamily::kStar: return "star";
    case TemplateFamily::kExtended: return "extended";
    case TemplateFamily::kUnknown: break;
  }
  return "unknown";
}

int decodeLegacyTemplate(std::span<const uint8_t> in, int requiredKind, FeatureSet& f) {
  auto data = std::make_unique<TFPData>();
  SingularBlock singular;
  const int consumed = readLegacyCompact(in, *data, singular, requiredKind);
  // The record is written only when the legacy read succeeded; on refusal it is left unconverted.
  if (consumed > 0) legacyToFeatureSet(*data, &singular, f);
  return consumed;
}

int decodeTemplate(std::span<const uint8_t> in, FeatureSet& f) {
  switch (templateFamily(in)) {
    case TemplateFamily::kStar: return readStarTemplate(in, f);
    case TemplateFamily::kLegacy: return decodeLegacyTemplate(in, kKindGeneric, f);
    case TemplateFamily::kCompact: return readCompactTemplate(in, kKindGeneric, f);
    case TemplateFamily::kExtended: return readExtendedTemplate(in, f);
    case TemplateFamily::kUnknown: break;
  }
  return 0;
}

int templateLength(std::span<const uint8_t> in) {
  // The decoded record is thrown away; only the consumed length is returned.
  auto scratch = std::make_unique<FeatureSet>();
  return decodeTemplate(in, *scratch);
}

bool convertLegacyTemplate(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  auto f = std::make_unique<FeatureSet>();
  if (readStarTemplate(in, *f) > 0) {
    uint8_t buffer[kTemplateBudget];
    // A star template is re-encoded as version 26 of the registration kind.
    const int len = writeCompactTemplate(*f, kKindRegistration, true, 26, buffer);
    out.assign(buffer, buffer + len);
    return true;
  }
  // Version-32 bytes are decoded only to validate them and learn their length; the copy differs
  // from them only in its version.
  if (hasTemplateMark(in) && templateVersion(in.data()) == 32) {
    const int len = readCompactTemplate(in, kKindGeneric, *f);
    if (len == 0) return false;
    out.assign(in.begin(), in.begin() + len);
    setTemplateVersion(out.data(), 26);
    return true;
  }
  return false;
}

bool dropOuterMinutiae(FeatureSet& f, int k) {
  const int count = std::clamp(f.minutiaCount, 0, kMaxMinutiae);
  if (k >= count || k < 0) return false;
  if (k == 0) return true;
  // The centre averages the bounding-box midpoint with the mean position: x values 0, 10 and 50
  // give midpoint 25 and mean 20, so cx is 22.
  int64_t minX = f.x[0], maxX = f.x[0], minY = f.y[0], maxY = f.y[0], sumX = 0, sumY = 0;
  for (int i = 0; i < count; ++i) {
    minX = std::min<int64_t>(minX, f.x[i]);
    maxX = std::max<int64_t>(maxX, f.x[i]);
    minY = std::min<int64_t>(minY, f.y[i]);
    maxY = std::max<int64_t>(maxY, f.y[i]);
    sumX += f.x[i];
    sumY += f.y[i];
  }
  const int64_t cx = ((minX + maxX) / 2 + sumX / count) / 2;
  const int64_t cy = ((minY + maxY) / 2 + sumY / count) / 2;
  std::vector<int> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::vector<int64_t> dist(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int64_t dx = f.x[i] - cx, dy = f.y[i] - cy;
    dist[static_cast<size_t>(i)] = dx * dx + dy * dy;
  }
  // Each bubble pass carries the farthest remaining minutia to the end, so after k passes the last
  // k slots hold the k farthest and are dropped; the kept prefix is only partly sorted.
  for (int pass = 0; pass < k; ++pass) {
    for (int i = 0; i + 1 < count - pass; ++i) {
      if (dist[static_cast<size_t>(order[i])] > dist[static_cast<size_t>(order[i + 1])])
        std::swap(order[i], order[i + 1]);
    }
  }
  auto copy = std::make_unique<FeatureSet>();
  // Overwriting the early slots of f reads from this copy, so every kept minutia's fields still
  // come from its original position.
  std::memcpy(copy.get(), &f, sizeof f);
  for (int i = 0; i < count - k; ++i) {
    const int from = order[static_cast<size_t>(i)];
    f.x[i] = copy->x[from];
    f.y[i] = copy->y[from];
    f.direction[i] = copy->direction[from];
    f.type[i] = copy->type[from];
    f.variation[i] = copy->variation[from];
  }
  f.minutiaCount = count - k;
  return true;
}

int fitTemplate(std::vector<uint8_t>& bytes, int budget) {
  auto f = std::make_unique<FeatureSet>();
  if (decodeTemplate(bytes, *f) == 0) return 0;
  std::vector<uint8_t> out(kExtendedTemplateMax);
  int len = writeExtendedTemplate(*f, true, kExtendedVersion, out.data());
  if (len > budget) len = writeExtendedTemplate(*f, false, kExtendedVersion, out.data());
  if (len > budget) {
    // Rounds the excess up to whole five-byte minutiae: a length of 212 against a budget of 200
    // gives k = (12 + 4) / 5 = 3.
    const int64_t k = (int64_t{len} - budget + 4) / 5;
    // Refuses when dropping k would leave no minutia.
    if (k >= f->minutiaCount || !dropOuterMinutiae(*f, static_cast<int>(k))) return 0;
    len = writeExtendedTemplate(*f, false, kExtendedVersion, out.data());
  }
  out.resize(static_cast<size_t>(len));
  bytes = std::move(out);
  return len;
}

}  // namespace tamsek

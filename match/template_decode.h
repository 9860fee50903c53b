// Reading any template family into a FeatureSet, the decoded length that tells
// where a template ends, conversion of legacy templates to registration
// templates, and fitting a template into a byte budget.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/feature_set.h"

namespace tamsek {

enum class TemplateFamily { kUnknown, kCompact, kLegacy, kStar, kExtended };

// The family the dispatcher would read the bytes as: "*C" star; with the family
// mark, versions up to 25 legacy compact, 26..32 compact, 33..63 extended.
TemplateFamily templateFamily(std::span<const uint8_t> bytes);
const char* templateFamilyName(TemplateFamily family);  // "compact", "legacy", ...

// Reads any template; returns the bytes consumed, 0 when refused (the record
// may then be partly filled). Legacy compact templates of any kind are accepted.
int decodeTemplate(std::span<const uint8_t> bytes, FeatureSet& record);

// Reads a legacy compact template of the required kind (2 = any) and converts it.
int decodeLegacyTemplate(std::span<const uint8_t> bytes, int requiredKind, FeatureSet& record);

// The number of bytes decodeTemplate consumes; 0 when refused.
int templateLength(std::span<const uint8_t> bytes);

// A star template becomes a version-26 registration template with map; a
// version-32 template becomes a copy of its decoded bytes with version 26.
// Returns false (output untouched) for anything else.
bool convertLegacyTemplate(std::span<const uint8_t> bytes, std::vector<uint8_t>& output);

// Rewrites the template in `bytes` as an extended template of at most `budget`
// bytes: with map, else without, else without map and with the minutiae
// farthest from the centre dropped. Replaces the contents of `bytes` and
// returns the new length; 0 (bytes untouched) when the template does not
// decode or the budget cannot be met while keeping a minutia.
int fitTemplate(std::vector<uint8_t>& bytes, int budget);

// The minutia order after dropping k minutiae farthest from the centre of
// the set (k passes of a bubble sort by squared distance); false when k is not
// below the count. Reorders `record` in place and sets its count.
bool dropOuterMinutiae(FeatureSet& record, int k);

}  // namespace tamsek

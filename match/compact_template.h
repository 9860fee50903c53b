// Template header word and the compact template family (versions 26, 27, 29, 32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/feature_set.h"

namespace tamsek {

inline constexpr int kTemplateBudget = 2048;      // largest compact template
inline constexpr uint16_t kTemplateMark = 0x32A;  // bits 6..15 of the header word
inline constexpr int kCompactMaxMinutiae = 58;
inline constexpr int kCompactMaxSingular = 3;

enum TemplateKind : int { kKindVerification = 0, kKindRegistration = 1, kKindGeneric = 2 };

// Writes a compact template into `output` (room for kTemplateBudget bytes) and
// returns its length. Maps larger than 63 blocks keep their first 63 rows and columns.
int writeCompactTemplate(const FeatureSet& record, int kind, bool withMap, int version,
                         uint8_t* output);

// Fills `record` from a compact template; returns the bytes consumed, or 0 when
// refused (wrong family mark, wrong kind, empty map, or bytes shorter than the
// counts they claim). A refused read may leave `record` partly filled.
int readCompactTemplate(std::span<const uint8_t> bytes, int requiredKind, FeatureSet& record);

// True when the two header bytes carry the family mark.
bool hasTemplateMark(std::span<const uint8_t> bytes);
void setTemplateVersion(uint8_t* bytes, int version);
int templateVersion(const uint8_t* bytes);
// True when bits 0..5 of the word at bytes 3..4 are non-zero (map rows stored).
bool hasMapRows(const uint8_t* bytes);
bool isOneToOneTemplate(const uint8_t* bytes);
// 24 <-> 25 and 26 <-> 27; other versions are left alone.
void modifyTemplateForm(uint8_t* bytes, bool oneToOne);

// Calls visit(row) for the map rows 0..m-1 in centre-out order.
template <typename Visit>
void forEachCentreOutRow(int m, Visit&& visit) {
  const int h = m / 2;
  for (int j = 1; j <= m + 1; ++j) {
    const int row = (j & 1) ? h - 1 - (j - 1) / 2 : h + (j - 2) / 2;
    if (row >= 0 && row < m && !visit(row)) return;
  }
}

}  // namespace tamsek

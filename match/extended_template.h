// The extended template (version 33, header word 0xCAA1): up to 1023 minutiae
// and 31 singular points in the compact template's codings, followed by an
// optional run-coded orientation map of at most 32 x 32 blocks.
#pragma once

#include <cstdint>
#include <span>

#include "core/feature_set.h"

namespace tamsek {

inline constexpr int kExtendedVersion = 33;
inline constexpr int kExtendedMaxMinutiae = 1023;      // the most the writer stores
inline constexpr int kExtendedReadableMinutiae = 250;  // the reader refuses more
inline constexpr int kExtendedMaxSingular = 31;
inline constexpr int kExtendedMapSide = 32;
// Room the writer needs: header, 1023 minutiae, 31 singular points and a map;
// a coded map never takes more than one byte per cell plus its two size bytes.
inline constexpr int kExtendedTemplateMax =
    5 + 5 * kExtendedMaxMinutiae + 4 * kExtendedMaxSingular + 2 + kExtendedMapSide * kExtendedMapSide;

// Version 33 writes an extended template, version 32 a generic compact template
// (writeCompactTemplate, kind 2); any other version writes nothing. `output`
// must hold kExtendedTemplateMax bytes. Returns the length written. The map is
// written only when withMap is set and the map is 1..32 blocks each way.
int writeExtendedTemplate(const FeatureSet& record, bool withMap, int version, uint8_t* output);

// Reads an extended template; returns the bytes consumed, or 0 when refused
// (no family mark, more than 250 minutiae, bytes shorter than the counts).
// A malformed map is dropped (the record gets no map) and the template ends
// after the last map bytes that were read successfully.
int readExtendedTemplate(std::span<const uint8_t> bytes, FeatureSet& record);

// The shortest token coding of a run of n (1..32) values below 120 that follows
// the previous value `previous` in a map row; returns the bytes written to `out`
// (at most n). Exposed for tests.
int codeOrientationRun(const uint8_t* values, int n, int previous, uint8_t* out);

}  // namespace tamsek

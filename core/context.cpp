/*
 * Keeps the algorithm's tuning parameters in a Context and serves them by numeric code. Most codes
 * go through kFields, where each entry pairs a code with a pointer to a Context member and a rule
 * for storing it; the remaining codes are handled by switches in setParameter and getParameter. A
 * preset (code 1000) fills many fields at once from per-preset rows. Whenever the preset, match
 * mode (210) or database size (220) changes, selectCalibration rewrites scoreSlope and
 * scoreOffset, which replaces any value set earlier through 20021 or 20022. libraryInit and
 * libraryExit reference-count a default context, which resolveContext falls back on when a caller
 * passes no context.
 */
#include "core/context.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/angles.h"

namespace tamsek {
namespace {

// How a stored parameter treats the value it is given.
enum class Rule { Byte, Raw, NonNegative, Range0to3 };

// Every entry built by I() has u8 null, and every entry built by B() has i32 null with Rule::Byte.
// getParameter picks the member by testing u8 for null, and storeField picks it by the rule.
struct FieldSpec {
  int code;
  Rule rule;
  int32_t Context::*i32;  // exactly one of the two members is set
  uint8_t Context::*u8;
};

// The default rule stores a negative value as 0.
constexpr FieldSpec I(int code, int32_t Context::*m, Rule r = Rule::NonNegative) {
  return {code, r, m, nullptr};
}
constexpr FieldSpec B(int code, uint8_t Context::*m) { return {code, Rule::Byte, nullptr, m}; }

// Codes 10000..10038 and 20000..20022 (20002 does not exist).
constexpr FieldSpec kFields[] = {
    B(10000, &Context::rejectLevel),
    I(10001, &Context::adaptiveBinarize, Rule::Raw),
    I(10002, &Context::reserved10002, Rule::Range0to3),
    I(10003, &Context::smallRadius),
    I(10004, &Context::mediumRadius),
    I(10005, &Context::largeRadius),
    B(10006, &Context::denseEdgeLevel),
    B(10007, &Context::sparseEdgeLevel),
    B(10008, &Context::pixelContrastFloor),
    B(10009, &Context::blockContrastFloor),
    B(10010, &Context::foregroundLevel),
    B(10011, &Context::blockValidLevel),
    I(10012, &Context::regularizePasses),
    B(10013, &Context::unreliableHigh),
    B(10014, &Context::unreliableLow),
    I(10015, &Context::extraSmoothBase),
    I(10016, &Context::extraSmoothScale),
    I(10017, &Context::thinningIterations),
    I(10018, &Context::pairFilter, Rule::Raw),
    I(10019, &Context::patchCheck, Rule::Raw),
    I(10020, &Context::reserved10020),
    I(10021, &Context::reserved10021, Rule::Raw),
    I(10022, &Context::reserved10022, Rule::Raw),
    I(10023, &Context::reserved10023),
    I(10024, &Context::reserved10024, Rule::Raw),
    I(10025, &Context::reserved10025, Rule::Raw),
    I(10026, &Context::meanRadius),
    I(10027, &Context::spreadRadius),
    I(10028, &Context::edgeRadius),
    I(10029, &Context::edgeSmoothRadius),
    I(10030, &Context::orientationRadius),
    I(10031, &Context::regularizeRadius),
    I(10032, &Context::variationRadius),
    I(10033, &Context::reliabilityRadius),
    I(10034, &Context::squaredDifferences, Rule::Raw),
    I(10035, &Context::fillHoles, Rule::Raw),
    I(10036, &Context::growForeground, Rule::Raw),
    I(10037, &Context::extraPresmooth, Rule::Raw),
    I(10038, &Context::foregroundRadius),
    I(20000, &Context::distanceTolerance),
    I(20001, &Context::angleTolerance),
    I(20003, &Context::referencePairLimit),
    I(20004, &Context::probePairLimit),
    I(20005, &Context::minPairDistance),
    I(20006, &Context::maxPairDistance),
    I(20007, &Context::coreWeightMax),
    I(20008, &Context::coreWeightDivisor),
    I(20009, &Context::coreDistanceTolerance),
    I(20010, &Context::variationWeightMax),
    I(20011, &Context::variationWeightDivisor),
    I(20012, &Context::pairNormLimit),
    I(20013, &Context::pairNormScale),
    I(20014, &Context::secondMatchLow),
    I(20015, &Context::secondMatchHigh),
    I(20016, &Context::densityFactorOn, Rule::Raw),
    I(20017, &Context::variationFactorOn, Rule::Raw),
    I(20018, &Context::mapFactorOn, Rule::Raw),
    I(20019, &Context::coreFactorOn, Rule::Raw),
    I(20020, &Context::clusterScoringOn, Rule::Raw),
    I(20021, &Context::scoreSlope, Rule::Raw),
    I(20022, &Context::scoreOffset, Rule::Raw),
};

// Searches the table in order. Returns null for codes that have no entry, such as 20002 and every
// code in kModeCodes.
const FieldSpec* findField(int code) {
  for (const FieldSpec& f : kFields)
    if (f.code == code) return &f;
  return nullptr;
}

// Codes handled outside the field table.
constexpr int kModeCodes[] = {110, 200, 201, 210, 220, 300, 1000};

// ---- presets ----

constexpr int kPresetIds[] = {0, 100, 200, 300, 400, 500, 600, 700, 800, 810, 900, 1000, 1100};
// There are 13 presets. kExtraction, kMatching and kCalibration are all sized by this count, so
// row i of each table belongs to kPresetIds[i].
constexpr int kPresetCount = sizeof(kPresetIds) / sizeof(kPresetIds[0]);

// Maps a preset id to its row, for example 810 to 9, and returns -1 for an id that is not listed.
int presetIndex(int id) {
  for (int i = 0; i < kPresetCount; ++i)
    if (kPresetIds[i] == id) return i;
  return -1;
}

// The tables are filled by aggregate initialization, so each kExtraction row lists its values in
// this declaration order.
struct ExtractionPreset {
  uint8_t rejectLevel, denseEdgeLevel, sparseEdgeLevel, pixelContrastFloor, foregroundLevel;
  int32_t regularizePasses, extraSmoothScale, pairFilter, meanRadius, spreadRadius;
  int32_t orientationRadius, regularizeRadius, variationRadius, reliabilityRadius;
  int32_t squaredDifferences, fillHoles, growForeground, extraPresmooth;
};

struct MatchingPreset {
  int32_t distanceTolerance, angleTolerance, minPairDistance, maxPairDistance;
  int32_t coreWeightMax, coreWeightDivisor, coreDistanceTolerance, pairNormLimit, pairNormScale;
  int32_t coreFactorOn;
};

struct Calibration {
  int32_t slope, offset;
};

// Indexed like kPresetIds.
constexpr ExtractionPreset kExtraction[kPresetCount] = {
    /*    0 */ {120, 130, 115, 19, 196, 0, 0, 1, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  100 */ {120, 130, 115, 19, 196, 0, 0, 1, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  200 */ {120, 145, 115, 19, 185, 2, 4, 1, 6, 128, 24, 12, 12, 20, 1, 1, 0, 0},
    /*  300 */ {110, 102, 92, 19, 196, 2, 4, 1, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  400 */ {120, 145, 110, 19, 196, 2, 4, 1, 4, 128, 12, 12, 12, 12, 1, 1, 0, 0},
    /*  500 */ {120, 130, 115, 19, 180, 2, 4, 1, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  600 */ {90, 147, 125, 17, 196, 2, 4, 0, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  700 */ {120, 147, 126, 19, 185, 2, 4, 1, 16, 16, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  800 */ {120, 130, 115, 19, 196, 0, 0, 1, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  810 */ {120, 130, 115, 19, 196, 0, 0, 1, 4, 128, 12, 12, 12, 12, 0, 0, 0, 0},
    /*  900 */ {120, 130, 115, 19, 130, 2, 4, 1, 4, 128, 20, 20, 20, 12, 0, 0, 0, 1},
    /* 1000 */ {120, 130, 115, 19, 196, 2, 4, 1, 4, 128, 16, 16, 12, 16, 0, 0, 0, 0},
    /* 1100 */ {120, 130, 115, 19, 196, 2, 4, 1, 4, 128, 12, 12, 12, 12, 0, 0, 1, 0},
};

constexpr MatchingPreset kMatching[kPresetCount] = {
    /*    0 */ {13, 9, 50, 150, 30, 900, 40, 100, 200, 0},
    /*  100 */ {13, 9, 50, 150, 30, 900, 40, 100, 200, 0},
    /*  200 */ {12, 9, 20, 150, 30, 900, 40, 100, 200, 0},
    /*  300 */ {14, 10, 10, 300, 30, 900, 40, 50, 100, 0},
    /*  400 */ {12, 9, 20, 150, 30, 900, 40, 100, 200, 0},
    /*  500 */ {12, 9, 20, 200, 30, 900, 40, 100, 200, 0},
    /*  600 */ {13, 9, 35, 300, 34, 1156, 45, 100, 200, 0},
    /*  700 */ {13, 9, 25, 220, 34, 1156, 45, 300, 600, 1},
    /*  800 */ {13, 9, 50, 150, 30, 900, 40, 100, 200, 0},
    /*  810 */ {13, 9, 50, 150, 30, 900, 40, 100, 200, 0},
    /*  900 */ {16, 9, 20, 150, 30, 900, 40, 130, 260, 0},
    /* 1000 */ {14, 9, 20, 150, 30, 900, 40, 70, 140, 0},
    /* 1100 */ {13, 9, 20, 150, 30, 900, 40, 100, 200, 0},
};

// [preset][largeDatabase ? 1 : 0][matchMode]
constexpr Calibration kCalibration[kPresetCount][2][3] = {
    /*    0 */ {{{929, 2898}, {880, 1362}, {535, 1360}}, {{788, 2361}, {764, -57}, {461, 32}}},
    /*  100 */ {{{1015, 3821}, {971, 2197}, {578, 1792}}, {{1000, 0}, {955, -3075}, {573, -3092}}},
    /*  200 */ {{{2200, -6318}, {2006, -8725}, {1153, -5571}}, {{1492, -5578}, {1249, -7476}, {750, -4592}}},
    /*  300 */ {{{2391, -1822}, {2394, -6096}, {1317, -3111}}, {{2069, -6435}, {1714, -7682}, {903, -2123}}},
    /*  400 */ {{{1640, -793}, {1428, -1627}, {876, -1178}}, {{1122, -744}, {978, -3189}, {636, -2218}}},
    /*  500 */ {{{1470, 572}, {1332, -315}, {857, -890}}, {{1153, 262}, {1045, -1938}, {686, -2762}}},
    /*  600 */ {{{1475, 894}, {1365, -1052}, {903, -1894}}, {{1151, -2015}, {1027, -4866}, {694, -5109}}},
    /*  700 */ {{{739, 894}, {629, -714}, {419, -1819}}, {{977, -2462}, {782, -4637}, {569, -5802}}},
    /*  800 */ {{{929, 2898}, {880, 1362}, {535, 1360}}, {{788, 2361}, {764, -57}, {461, 32}}},
    /*  810 */ {{{929, 2898}, {880, 1362}, {535, 1360}}, {{788, 2361}, {764, -57}, {461, 32}}},
    /*  900 */ {{{570, 1170}, {537, -794}, {366, -2590}}, {{559, -2007}, {499, -4867}, {357, -6400}}},
    /* 1000 */ {{{1911, -3207}, {1766, -5212}, {1047, -4266}}, {{1541, -3387}, {1384, -6392}, {826, -4858}}},
    /* 1100 */ {{{1514, -528}, {1378, -2507}, {783, -1512}}, {{1095, -729}, {933, -3172}, {644, -5583}}},
};

// Reads presetId, largeDatabase and matchMode, so call it after any of them changes. An unknown
// preset falls back to row 0, and a mode outside 0..2 counts as 0. Only largeDatabase == 256
// selects the second column. For example, preset 200 with 256 and mode 1 gives slope 1249 and
// offset -7476.
void selectCalibration(Context& c) {
  int p = presetIndex(c.presetId);
  if (p < 0) p = 0;
  int mode = (c.matchMode >= 0 && c.matchMode <= 2) ? c.matchMode : 0;
  const Calibration& cal = kCalibration[p][c.largeDatabase == 256 ? 1 : 0][mode];
  c.scoreSlope = cal.slope;
  c.scoreOffset = cal.offset;
}

// An unknown id returns kBadValue before any field is written, so the context stays as it was.
int applyPreset(Context& c, int id) {
  const int p = presetIndex(id);
  if (p < 0) return kBadValue;
  // Fields every preset sets alike.
  c.smallRadius = 3;
  c.mediumRadius = 5;
  c.largeRadius = 7;
  c.blockContrastFloor = 17;
  c.blockValidLevel = 207;
  c.unreliableHigh = 30;
  c.unreliableLow = 20;
  c.extraSmoothBase = 0;
  c.thinningIterations = 12;
  c.patchCheck = 1;
  c.reserved10020 = 1024;
  c.reserved10022 = 1;
  c.reserved10023 = 64;
  c.reserved10024 = 0;
  c.edgeRadius = 16;
  c.edgeSmoothRadius = 16;
  c.foregroundRadius = 16;
  // Ids 200 and 400 leave these two fields as they were. In a fresh context that value is zero,
  // from the value-initialization in createContext.
  if (id != 200 && id != 400) {
    c.adaptiveBinarize = 1;
    c.reserved10002 = 3;
  }
  const ExtractionPreset& e = kExtraction[p];
  c.rejectLevel = e.rejectLevel;
  c.denseEdgeLevel = e.denseEdgeLevel;
  c.sparseEdgeLevel = e.sparseEdgeLevel;
  c.pixelContrastFloor = e.pixelContrastFloor;
  c.foregroundLevel = e.foregroundLevel;
  c.regularizePasses = e.regularizePasses;
  c.extraSmoothScale = e.extraSmoothScale;
  c.pairFilter = e.pairFilter;
  c.meanRadius = e.meanRadius;
  c.spreadRadius = e.spreadRadius;
  c.orientationRadius = e.orientationRadius;
  c.regularizeRadius = e.regularizeRadius;
  c.variationRadius = e.variationRadius;
  c.reliabilityRadius = e.reliabilityRadius;
  c.squaredDifferences = e.squaredDifferences;
  c.fillHoles = e.fillHoles;
  c.growForeground = e.growForeground;
  c.extraPresmooth = e.extraPresmooth;

  const MatchingPreset& m = kMatching[p];
  c.distanceTolerance = m.distanceTolerance;
  c.angleTolerance = m.angleTolerance;
  c.minPairDistance = m.minPairDistance;
  c.maxPairDistance = m.maxPairDistance;
  c.coreWeightMax = m.coreWeightMax;
  c.coreWeightDivisor = m.coreWeightDivisor;
  c.coreDistanceTolerance = m.coreDistanceTolerance;
  c.pairNormLimit = m.pairNormLimit;
  c.pairNormScale = m.pairNormScale;
  c.coreFactorOn = m.coreFactorOn;
  c.variationWeightMax = 30;
  c.variationWeightDivisor = 900;
  c.clusterScoringOn = 1;
  c.densityFactorOn = 1;
  // Other presets keep the pair limits last set through code 220. Preset 600's limits hold until
  // the next 220 call.
  if (id == 600) {
    c.referencePairLimit = 650;
    c.probePairLimit = 1300;
  }
  // Recorded before selectCalibration, because it reads presetId.
  c.presetId = id;
  selectCalibration(c);
  return kOk;
}

// Byte clamps to 0..255 (300 becomes 255, -5 becomes 0). NonNegative turns a negative value into
// 0. Range0to3 clamps, so 7 becomes 3. Every rule reports kOk.
int storeField(Context& c, const FieldSpec& f, int value) {
  switch (f.rule) {
    case Rule::Byte: c.*f.u8 = static_cast<uint8_t>(std::clamp(value, 0, 255)); break;
    case Rule::Raw: c.*f.i32 = value; break;
    case Rule::NonNegative: c.*f.i32 = std::max(value, 0); break;
    case Rule::Range0to3: c.*f.i32 = std::clamp(value, 0, 3); break;
  }
  return kOk;
}

// Information codes can be read through getParameter, but setParameter refuses them.
bool isInformationCode(int code) { return code == 0 || (code >= 10 && code <= 13); }

// Reports the storage class that getParameter(0) answers with. Raw fields report kKindRaw, except
// 20021 and 20022, which report kKindLimited. A code with no known kind gives kBadValue.
int kindOf(int code) {
  if (code == 10 || code == 13) return kKindText;
  if (code == 11 || code == 12) return kKindInfo;
  if (code == 0) return kKindLimited;
  if (const FieldSpec* f = findField(code)) {
    if (f->rule == Rule::Raw && code != 20021 && code != 20022) return kKindRaw;
    return kKindLimited;
  }
  for (int m : kModeCodes)
    if (m == code) return kKindLimited;
  return kBadValue;
}

// With a null out, returns the text length (14 or 35) so that the caller can size its buffer.
// Otherwise it copies length + 1 bytes, terminator included.
int copyText(const char* text, int length, void* out) {
  if (!out) return length;
  std::memcpy(out, text, static_cast<size_t>(length) + 1);
  return kOk;
}

// g_referenceCount is the number of libraryInit calls not yet matched by a libraryExit call. The
// default context exists only while it is above zero.
Context* g_defaultContext = nullptr;
int g_referenceCount = 0;

}  // namespace

// The order matters. Preset 0 does not set the pair limits or secondMatchLow and secondMatchHigh,
// so code 220 with 0 sets them (700 and 1400 pair limits). Code 210 with 0 then settles the
// factors and calibration. Returns null if allocation fails.
Context* createContext() {
  Context* c = new (std::nothrow) Context{};
  if (!c) return nullptr;
  applyPreset(*c, 0);
  setParameter(220, 0, c);
  setParameter(110, 0, c);
  setParameter(210, 0, c);
  c->acceptThreshold = 47;
  c->enrollThreshold = 63;
  c->rotationRange = kHalfTurn;
  c->identifyBatchOpen = 0;
  return c;
}

// The matcher's area is released only when both the area and its release function are set. A null
// ctx returns kMissingArgument.
int freeContext(Context* ctx) {
  if (!ctx) return kMissingArgument;
  if (ctx->matchWorkArea && ctx->releaseMatchWorkArea) ctx->releaseMatchWorkArea(ctx->matchWorkArea);
  delete ctx;
  return kOk;
}

// A null ctx uses the default context. While an identification batch is open, every change is
// refused with kBatchState. Table fields are checked first. A code of 10000 or more that has no
// table entry (such as 20002) is unknown.
int setParameter(int code, int value, Context* ctx) {
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (c->identifyBatchOpen) return kBatchState;
  if (const FieldSpec* f = findField(code)) return storeField(*c, *f, value);
  if (code >= 10000) return kUnknownParameter;
  if (isInformationCode(code)) return kReadOnlyParameter;
  switch (code) {
    case 110:
      switch (value) {
        // Mode 0 sets reserved10025 and reserved10021 to 1, mode 1 keeps only reserved10021, and
        // mode 2 clears both. These writes overwrite whatever codes 10021 and 10025 stored.
        case 0: c->reserved110 = 0; c->reserved10025 = 1; c->reserved10021 = 1; return kOk;
        case 1: c->reserved110 = 1; c->reserved10025 = 0; c->reserved10021 = 1; return kOk;
        case 2: c->reserved110 = 2; c->reserved10025 = 0; c->reserved10021 = 0; return kOk;
        default: return kBadValue;
      }
    case 200: c->acceptThreshold = std::max(value, 0); return kOk;
    // Clamped to at most a half turn, so 200 becomes 120.
    case 201: c->rotationRange = std::clamp(value, 0, kHalfTurn); return kOk;
    case 300: c->enrollThreshold = std::max(value, 0); return kOk;
    case 210:
      if (value < 0 || value > 2) return kBadValue;
      c->matchMode = value;
      // Mode 0 turns on both the variation and the map factors, mode 1 only the variation factor,
      // and mode 2 neither. This overwrites codes 20017 and 20018.
      c->variationFactorOn = value < 2 ? 1 : 0;
      c->mapFactorOn = value == 0 ? 1 : 0;
      selectCalibration(*c);
      return kOk;
    case 220:
      if (value != 0 && value != 256) return kBadValue;
      // 256 gives pair limits of 150 and 300, and 0 gives 700 and 1400. Both values also reset the
      // second-match bounds to 20 and 500.
      c->referencePairLimit = value ? 150 : 700;
      c->probePairLimit = value ? 300 : 1400;
      c->largeDatabase = value;
      c->secondMatchLow = 20;
      c->secondMatchHigh = 500;
      selectCalibration(*c);
      return kOk;
    case 1000: return applyPreset(*c, value);
    default: return kUnknownParameter;
  }
}

// Unlike setParameter, this does not check identifyBatchOpen, so reads work during a batch. Texts
// are served before the null check on out, so a null out asks for the length.
int getParameter(int code, void* out, Context* ctx) {
  Context* c = resolveContext(ctx);
  if (!c) return kNoContext;
  if (code == 10) return copyText(kVersionText, sizeof(kVersionText) - 1, out);
  if (code == 13) return copyText(kAttributionText, sizeof(kAttributionText) - 1, out);
  if (!out) return kMissingArgument;
  // Every other code treats out as an int32.
  int32_t& o = *static_cast<int32_t*>(out);
  if (const FieldSpec* f = findField(code)) {
    o = f->u8 ? static_cast<int32_t>(c->*f->u8) : c->*f->i32;
    return kOk;
  }
  switch (code) {
    // Reads the code to ask about from *out and replaces it with that code's kind. For example,
    // 10001 gives kKindRaw (10) and 20021 gives kKindLimited (6). An unknown code leaves *out
    // unchanged and returns kBadValue.
    case 0: {
      const int kind = kindOf(o);
      if (kind < 0) return kind;
      o = kind;
      return kOk;
    }
    case 11: o = 0x40001; return kOk;
    case 12: o = 2; return kOk;
    case 110: o = c->reserved110; return kOk;
    case 200: o = c->acceptThreshold; return kOk;
    case 201: o = c->rotationRange; return kOk;
    case 210: o = c->matchMode; return kOk;
    case 220: o = c->largeDatabase; return kOk;
    case 300: o = c->enrollThreshold; return kOk;
    case 1000: o = c->presetId; return kOk;
    default: return kUnknownParameter;
  }
}

// Lists the 7 codes from kModeCodes and the 61 codes in kFields, 68 in all, in ascending order.
// The pointer refers to a static array and stays valid.
int storableParameterCodes(const int** codes) {
  static constexpr int kAll[] = {
      110,   200,   201,   210,   220,   300,   1000,  10000, 10001, 10002, 10003, 10004, 10005,
      10006, 10007, 10008, 10009, 10010, 10011, 10012, 10013, 10014, 10015, 10016, 10017, 10018,
      10019, 10020, 10021, 10022, 10023, 10024, 10025, 10026, 10027, 10028, 10029, 10030, 10031,
      10032, 10033, 10034, 10035, 10036, 10037, 10038, 20000, 20001, 20003, 20004, 20005, 20006,
      20007, 20008, 20009, 20010, 20011, 20012, 20013, 20014, 20015, 20016, 20017, 20018, 20019,
      20020, 20021, 20022};
  *codes = kAll;
  return static_cast<int>(sizeof(kAll) / sizeof(kAll[0]));
}

// raw is int64, so the product is computed in 64 bits. Adding 500 before dividing by 1000 rounds
// to the nearest whole, but truncation toward zero makes negative sums round differently. Example:
// slope 929, offset 2898, raw 100 gives (92900 + 2898 + 500) / 1000 = 96.
int calibrateScore(const Context& ctx, int64_t raw) {
  return static_cast<int>((ctx.scoreSlope * raw + ctx.scoreOffset + 500) / 1000);
}

// The first call creates the default context and returns 0. Each later call returns the count
// before it is incremented, so the second call returns 1. If creation fails, the count stays 0.
int libraryInit() {
  if (g_referenceCount > 0) return g_referenceCount++;
  g_defaultContext = createContext();
  if (!g_defaultContext) return kOutOfMemory;
  g_referenceCount = 1;
  return 0;
}

// Returns the count still held, and frees the default context when that count reaches 0. Without a
// matching libraryInit, it returns kNoContext.
int libraryExit() {
  if (g_referenceCount == 0) return kNoContext;
  if (--g_referenceCount == 0) {
    freeContext(g_defaultContext);
    g_defaultContext = nullptr;
  }
  return g_referenceCount;
}

Context* defaultContext() { return g_defaultContext; }

}  // namespace tamsek

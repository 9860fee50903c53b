// Algorithm context: every tuning parameter of the fingerprint algorithm, with
// set/get by numeric code, presets, and the optional library-wide default context.
#pragma once

#include <cstdint>

namespace tamsek {

// Result codes shared by every algorithm operation.
enum Result : int {
  kOk = 0,
  kNoMatch = -1,          // no match, or wrong sample count
  kOutOfMemory = -2,
  kNoContext = -3,
  kMissingArgument = -4,
  kBadValue = -5,
  kUnknownParameter = -10,
  kReadOnlyParameter = -11,
  kBadResolution = -101,
  kBadImageSize = -102,
  kPoorImage = -103,
  kBatchState = -1000,
};

// The matcher's scratch area. The matcher creates it on first use and installs
// `releaseMatchWorkArea` beside it, so that freeing a context releases the area
// without this layer knowing what the area holds.
struct MatchWorkArea;
using MatchWorkAreaRelease = void (*)(MatchWorkArea*);

// Field order follows the parameter table; byte fields are unsigned 8-bit.
struct Context {
  // --- extraction ---
  uint8_t rejectLevel;           // 10000
  int32_t adaptiveBinarize;      // 10001
  int32_t reserved10002;         // 10002
  int32_t smallRadius;           // 10003
  int32_t mediumRadius;          // 10004
  int32_t largeRadius;           // 10005
  uint8_t denseEdgeLevel;        // 10006
  uint8_t sparseEdgeLevel;       // 10007
  uint8_t pixelContrastFloor;    // 10008
  uint8_t blockContrastFloor;    // 10009
  uint8_t foregroundLevel;       // 10010
  uint8_t blockValidLevel;       // 10011
  int32_t regularizePasses;      // 10012
  uint8_t unreliableHigh;        // 10013
  uint8_t unreliableLow;         // 10014
  int32_t extraSmoothBase;       // 10015
  int32_t extraSmoothScale;      // 10016
  int32_t thinningIterations;    // 10017
  int32_t pairFilter;            // 10018
  int32_t patchCheck;            // 10019
  int32_t reserved110;           // written by parameter 110 only
  int32_t reserved10020;         // 10020
  int32_t reserved10021;         // 10021
  int32_t reserved10022;         // 10022
  int32_t reserved10023;         // 10023
  int32_t reserved10024;         // 10024
  int32_t reserved10025;         // 10025
  int32_t meanRadius;            // 10026
  int32_t spreadRadius;          // 10027
  int32_t edgeRadius;            // 10028
  int32_t edgeSmoothRadius;      // 10029
  int32_t orientationRadius;     // 10030
  int32_t regularizeRadius;      // 10031
  int32_t variationRadius;       // 10032
  int32_t reliabilityRadius;     // 10033
  int32_t squaredDifferences;    // 10034
  int32_t fillHoles;             // 10035
  int32_t growForeground;        // 10036
  int32_t extraPresmooth;        // 10037
  int32_t foregroundRadius;      // 10038

  MatchWorkArea* matchWorkArea;                // matcher scratch, freed with the context
  MatchWorkAreaRelease releaseMatchWorkArea;   // installed with the area by the matcher

  // --- matching ---
  int32_t distanceTolerance;       // 20000
  int32_t angleTolerance;          // 20001
  int32_t referencePairLimit;      // 20003, 220
  int32_t probePairLimit;          // 20004, 220
  int32_t minPairDistance;         // 20005
  int32_t maxPairDistance;         // 20006
  int32_t coreWeightMax;           // 20007
  int32_t coreWeightDivisor;       // 20008
  int32_t coreDistanceTolerance;   // 20009
  int32_t variationWeightMax;      // 20010
  int32_t variationWeightDivisor;  // 20011
  int32_t pairNormLimit;           // 20012
  int32_t pairNormScale;           // 20013
  int32_t secondMatchLow;          // 20014, 220
  int32_t secondMatchHigh;         // 20015, 220
  int32_t densityFactorOn;         // 20016
  int32_t matchMode;               // 210
  int32_t variationFactorOn;       // 20017, 210
  int32_t mapFactorOn;             // 20018, 210
  int32_t coreFactorOn;            // 20019
  int32_t clusterScoringOn;        // 20020
  int32_t largeDatabase;           // 220
  int32_t scoreSlope;              // 20021
  int32_t scoreOffset;             // 20022

  int32_t acceptThreshold;    // 200
  int32_t rotationRange;      // 201
  int32_t enrollThreshold;    // 300
  int32_t presetId;           // last preset applied (1000)
  int32_t identifyBatchOpen;  // non-zero while an identification batch is open
};

// Kinds reported by getParameter(0, &code): the storage class of a code.
enum ParameterKind : int {
  kKindText = 100,      // information texts 10 and 13
  kKindInfo = 5,        // information numbers 11 and 12
  kKindRaw = 10,        // stored exactly as given
  kKindLimited = 6,     // stored with a limit applied
};

// Information texts returned by codes 10 (14 characters) and 13 (35 characters).
inline constexpr char kVersionText[] = "Tamsek 4.1.0.1";
inline constexpr char kAttributionText[] = "Tamsek fingerprint minutiae engine.";
static_assert(sizeof(kVersionText) == 15 && sizeof(kAttributionText) == 36);

Context* createContext();
int freeContext(Context* ctx);
int setParameter(int code, int value, Context* ctx);
// `out` points at an int32 for numeric codes, at a text buffer for 10 and 13
// (15 and 36 bytes), or at the code being asked about for code 0.
int getParameter(int code, void* out, Context* ctx);

// Reference-counted default context used when an operation is given none.
int libraryInit();
int libraryExit();
Context* defaultContext();
// The given context, else the default one; none when neither exists.
inline Context* resolveContext(Context* ctx) { return ctx ? ctx : defaultContext(); }

// Score calibration: (scoreSlope * raw + scoreOffset + 500) / 1000.
int calibrateScore(const Context& ctx, int64_t raw);

// Every code that setParameter can store (for listings such as `tamsek params`).
int storableParameterCodes(const int** codes);

}  // namespace tamsek

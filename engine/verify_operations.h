// One-to-one verification (VerifyTemplates, behind VerFinger, VerRegFingerFile,
// VerFingerFromFile and VerFingerFromStr) on either side, and the one-to-one
// settings of SetOneToOnePara.
//
// Own side: the template parts of both arrays (the generation-9 templates
// without appended blocks) are read and compared with the matcher's
// one-to-one score; they match when the score reaches Threshold x 10, and
// VerScore receives the score / 10. Parameter 220 of the context is set to 0
// first; when either template has no map rows, parameter 210 is 1 for that
// comparison only (also when it fails).
// Library side: TAMSEK_VERIFY on both whole arrays, each copied into a buffer
// the library cannot read past; they match when it answers above 0.
// On both sides VerScore is 0 and ARegFeatureChanged false before the
// comparison, so no stale score is reported and no caller rewrites a file or
// string for nothing; the registration template is never changed.
//
// Threads: the caller's (the context and the library serve one caller at a
// time). Results: false for templates without the family mark (own side),
// templates that do not read, and a library that cannot be called.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/feature_set.h"
#include "engine/cache_operations.h"

namespace tamsek::engine {

// The comparison's score; verifyScore of the matching entry points, which
// tests may replace.
using PairScorer = int (*)(const FeatureSet* first, const FeatureSet* second, Context* ctx);

struct VerifyResult {
  bool match = false;
  std::int32_t verScore = 0;         // VerScore afterwards
  bool regFeatureChanged = false;    // ARegFeatureChanged afterwards
};

VerifyResult verifyTemplates(const MatchingSide& side, Bytes reg, Bytes ver, PairScorer scorer = nullptr);

// SetOneToOnePara's values: the security clamped to 0..2.
struct OneToOneSettings {
  bool learning = false;
  std::int32_t matchSecurity = 1;
};
// Applies SetOneToOnePara unless an enrollment is under way (then nothing changes).
void setOneToOne(OneToOneSettings& settings, bool enrolling, std::int32_t doLearning, std::int32_t matchSecurity);

}  // namespace tamsek::engine

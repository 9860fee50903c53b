/*
 * Carries out one-to-one verification. A second-generation side hands both arrays to the library's
 * verify function. The own side checks both family marks, resolves the context and resets
 * parameter 220. It then decodes both templates, turns parameter 210 on around the scoring when
 * maps are missing, and compares the score with the threshold. setOneToOne applies the one-to-one
 * settings unless an enrollment is running.
 */
#include "engine/verify_operations.h"

#include <algorithm>
#include <memory>

#include "match/compact_template.h"
#include "match/entry_points.h"
#include "match/template_decode.h"

namespace tamsek::engine {
namespace {

constexpr int kParamLargeCache = 220;  // matcher pair limits and calibration (0: normal)
constexpr int kParamNoMap = 210;       // 1: compare without map rows

bool libraryVerify(const MatchingSide& side, Bytes reg, Bytes ver) {
  // A missing library or verify entry counts as no match.
  if (side.library == nullptr || side.library->TAMSEK_VERIFY == nullptr) return false;
  const auto a = libraryTemplate(reg);
  const auto b = libraryTemplate(ver);
  // Either array that gives no library template means no match.
  if (!a || !b) return false;
  return side.library->TAMSEK_VERIFY(side.library->context, a->data(), b->data()) > 0;
}

}  // namespace

VerifyResult verifyTemplates(const MatchingSide& side, Bytes reg, Bytes ver, PairScorer scorer) {
  VerifyResult result;
  if (side.secondGeneration) {
    result.match = libraryVerify(side, reg, ver);
    return result;
  }
  if (!hasTemplateMark(reg) || !hasTemplateMark(ver)) return result;
  Context* ctx = resolveContext(side.context);
  if (ctx == nullptr) return result;
  // This is set before decoding, so it is 0 afterwards even when a template fails to read.
  setParameter(kParamLargeCache, 0, ctx);
  auto regFeatures = std::make_unique<FeatureSet>();
  auto verFeatures = std::make_unique<FeatureSet>();
  if (decodeTemplate(reg, *regFeatures) == 0 || decodeTemplate(ver, *verFeatures) == 0) return result;
  const bool withoutMap = !hasMapRows(reg.data()) || !hasMapRows(ver.data());
  // Parameter 210 is set only when either template lacks map rows, and is cleared again right
  // after scoring.
  if (withoutMap) setParameter(kParamNoMap, 1, ctx);
  const int score = (scorer ? scorer : verifyScore)(regFeatures.get(), verFeatures.get(), ctx);
  if (withoutMap) setParameter(kParamNoMap, 0, ctx);
  // The product is widened to 64 bits so a large threshold times 10 cannot overflow.
  result.match = std::int64_t{score} >= std::int64_t{side.threshold} * 10;
  // The division truncates, so 549 reports 54.
  result.verScore = score / 10;
  return result;
}

void setOneToOne(OneToOneSettings& settings, bool enrolling, std::int32_t doLearning, std::int32_t matchSecurity) {
  // While enrolling, both settings are left as they are.
  if (enrolling) return;
  settings.matchSecurity = std::clamp<std::int32_t>(matchSecurity, 0, 2);
  settings.learning = doLearning != 0;
}

}  // namespace tamsek::engine

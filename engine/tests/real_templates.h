// Templates of the shared FVC2002 DB1_B prints as the engine makes them:
// verification templates (kind 0, with map, version 29) of single impressions
// and registration templates (kind 1, with map, version 26) merged from three.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "match/compact_template.h"
#include "match/entry_points.h"
#include "pipeline/tests/real_prints.h"

namespace tamsek::engine::test {

inline std::vector<uint8_t> templateOf(const FeatureSet& f, int kind, int version) {
  std::vector<uint8_t> bytes(kTemplateBudget);
  bytes.resize(static_cast<size_t>(writeCompactTemplate(f, kind, true, version, bytes.data())));
  return bytes;
}

// "101_1" -> its verification template.
inline std::vector<uint8_t> verificationTemplate(const std::string& name) {
  return templateOf(*realPrint(name), kKindVerification, 29);
}

// Registration template of impressions a, b, c of a finger (empty when they do not merge).
inline std::vector<uint8_t> registrationTemplate(int finger, int a, int b, int c) {
  const std::string base = std::to_string(finger) + "_";
  auto f1 = realPrint(base + std::to_string(a));
  auto f2 = realPrint(base + std::to_string(b));
  auto f3 = realPrint(base + std::to_string(c));
  const FeatureSet* samples[3] = {f1.get(), f2.get(), f3.get()};
  std::unique_ptr<Context, int (*)(Context*)> ctx(createContext(), freeContext);
  setParameter(300, 50, ctx.get());
  auto merged = std::make_unique<FeatureSet>();
  clearFeatureSet(*merged);
  if (mergeEnrollment(3, samples, merged.get(), ctx.get()) < 0) return {};
  return templateOf(*merged, kKindRegistration, 26);
}

// The registration template of the first three of impressions 1..4 of a
// finger that merge, as a user at a sensor gives further impressions when
// three do not merge; empty when no three of them do.
inline std::vector<uint8_t> enrolledTemplate(int finger) {
  for (int a = 1; a <= 2; ++a)
    for (int b = a + 1; b <= 3; ++b)
      for (int c = b + 1; c <= 4; ++c) {
        std::vector<uint8_t> t = registrationTemplate(finger, a, b, c);
        if (!t.empty()) return t;
      }
  return {};
}

}  // namespace tamsek::engine::test

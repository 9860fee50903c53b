// Verification, enrollment and the calibrated score of the second-generation
// algorithm, on templates decoded by template_format.h.
#pragma once

#include <cstdint>
#include <vector>

#include "fps/matcher.h"
#include "fps/template_format.h"

namespace tamsek::fps {

// Matching threshold the library starts with: the engine's default threshold
// (10) plus 20. At this score the false match rate is about 0.01 % (see
// calibratedScore).
inline constexpr int kDefaultThreshold = 30;

// The library's score of a global similarity 0..4096 (compareDescriptors).
int calibratedScore(int similarity);

// A decoded template with the descriptors of each of its views.
struct PreparedTemplate {
  std::vector<Descriptors> views;
};

void prepareTemplate(const TemplateContent& content, PreparedTemplate& out);

// Calibrated score of two prepared templates: the best over every pair of
// their views (a registration holds several impressions). Symmetric.
int matchTemplates(const PreparedTemplate& a, const PreparedTemplate& b, MatchWork& work);

// Coarse score of the first stage of 1:N (sampled descriptors), for ranking.
int quickMatch(const PreparedTemplate& probe, const PreparedTemplate& candidate, std::vector<std::int32_t>& scratch,
               int maxTurn = kAnyTurn);

// Enrollment: orders `count` samples (1..kMaxViews) for a registration
// template, the sample that matches the others best first, then the others by
// their score against it. Every sample must reach `threshold` against the
// first (one sample: against itself). Returns the number ordered into
// `order`, or -1 when the samples do not agree.
int orderEnrollment(const std::vector<Print>& samples, int threshold, MatchWork& work, std::vector<int>& order);

}  // namespace tamsek::fps

#include "fps/verify.h"

#include <algorithm>

namespace tamsek::fps {

int calibratedScore(int similarity) {
  // Linear in the global similarity (0..4096). Measured over 12,160 impostor
  // comparisons (every pair of different fingers of the two 80-print shared
  // sets, one optical and one from a published generator, within and across
  // the sets), two similarities reached 120 (158 and 121) and the next was
  // 112: the factor 1/4 puts 120 at 30, the default threshold (engine
  // threshold 10 + 20), where 2 of 12,160 (0.016 %) pass. Threshold 21
  // (engine 1) accepts a few tenths of a percent; 120 (engine 100) only
  // strong agreement.
  return std::max(0, similarity) / 4;
}

void prepareTemplate(const TemplateContent& content, PreparedTemplate& out) {
  out.views.resize(content.views.size());
  for (std::size_t v = 0; v < content.views.size(); ++v) describe(content.views[v], out.views[v]);
}

int matchTemplates(const PreparedTemplate& a, const PreparedTemplate& b, MatchWork& work) {
  int best = 0;
  for (const Descriptors& x : a.views) {
    for (const Descriptors& y : b.views) best = std::max(best, compareDescriptors(x, y, work));
  }
  return calibratedScore(best);
}

int quickMatch(const PreparedTemplate& probe, const PreparedTemplate& candidate, std::vector<std::int32_t>& scratch,
               int maxTurn) {
  int best = 0;
  for (const Descriptors& x : probe.views) {
    for (const Descriptors& y : candidate.views) best = std::max(best, quickScore(x, y, scratch, maxTurn));
  }
  return best;
}

int orderEnrollment(const std::vector<Print>& samples, int threshold, MatchWork& work, std::vector<int>& order) {
  const int n = static_cast<int>(samples.size());
  order.clear();
  if (n < 1 || n > kMaxViews) return -1;
  std::vector<Descriptors> d(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) describe(samples[std::size_t(i)], d[std::size_t(i)]);
  std::vector<int> score(std::size_t(n) * n, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      score[std::size_t(i) * n + j] = score[std::size_t(j) * n + i] =
          calibratedScore(compareDescriptors(d[std::size_t(i)], d[std::size_t(j)], work));
    }
  }
  int centre = 0;
  long bestSum = -1;
  for (int i = 0; i < n; ++i) {
    long sum = 0;
    for (int j = 0; j < n; ++j) {
      if (j != i) sum += score[std::size_t(i) * n + j];
    }
    if (sum > bestSum) {
      bestSum = sum;
      centre = i;
    }
  }
  if (n == 1 && score[0] < threshold) return -1;
  order.push_back(centre);
  std::vector<int> rest;
  for (int j = 0; j < n; ++j) {
    if (j == centre) continue;
    if (score[std::size_t(centre) * n + j] < threshold) {
      order.clear();
      return -1;
    }
    rest.push_back(j);
  }
  std::stable_sort(rest.begin(), rest.end(), [&](int p, int q) {
    return score[std::size_t(centre) * n + p] > score[std::size_t(centre) * n + q];
  });
  order.insert(order.end(), rest.begin(), rest.end());
  return static_cast<int>(order.size());
}

}  // namespace tamsek::fps

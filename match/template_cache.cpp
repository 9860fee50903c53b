/*
 * Keeps registration templates in fixed-size buffers, ordered by the density each carries, and
 * runs the identification search over them. addTemplate decodes once to learn the length and
 * density, stores the bytes and re-sorts. identifyWith fixes the whole walk order from walkStart
 * and walkNext before any scoring. One or more threads then claim steps through a shared counter,
 * each with its own CandidateScorer. The results are read back in walk order, so the outcome does
 * not depend on which thread finished first.
 */
#include "match/template_cache.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "match/compact_template.h"
#include "match/entry_points.h"
#include "match/template_decode.h"

namespace tamsek {
namespace {

void sortByDensity(CFPMEMBASE& cache) {
  // Stable, so entries of equal density stay in the order they were added.
  std::stable_sort(cache.entries.begin(), cache.entries.end(),
                   [](const auto& a, const auto& b) { return a->density < b->density; });
}

// Reads an entry's template: versions above 25 by the dispatcher, legacy
// versions only as registration templates.
bool decodeEntry(const CacheEntry& e, FeatureSet& f) {
  const std::span<const uint8_t> t(e.templ);
  // Version 25 and below go to the legacy reader with the registration kind, so a legacy template
  // of another kind, which addTemplate's decodeTemplate accepts, counts as not decoded during a
  // search.
  if (templateVersion(t.data()) > 25) return decodeTemplate(t, f) > 0;
  return decodeLegacyTemplate(t, kKindRegistration, f) > 0;
}

// What one walk step found.
struct Step {
  bool decoded = false;
  bool outsideWindow = false;  // decoded, and too far from the probe's density
  int score = 0;
};

// Scores through the matcher's identification batch on one context.
class BatchScorer final : public CandidateScorer {
 public:
  BatchScorer(Context* ctx, bool ownsContext) : ctx_(ctx), owns_(ownsContext) {}
  ~BatchScorer() override {
    if (owns_) freeContext(ctx_);
  }
  bool begin(const FeatureSet& probe) override {
    const int code = beginIdentify(&probe, ctx_);
    open_ = code == kOk || code == kOutOfMemory;  // -2 leaves the batch marked open
    // On any failure end() runs, closing the batch only when the code left it open, and begin
    // reports false so this thread takes no part.
    if (code != kOk) end();
    return code == kOk;
  }
  int score(const FeatureSet& candidate) override {
    MatchResult result{};
    result.request = kRequestScore;
    identifyCandidate(&candidate, &result, ctx_);
    return result.score;
  }
  void end() override {
    if (open_) endIdentify(ctx_);
    open_ = false;
  }

 private:
  Context* ctx_;
  bool owns_;
  bool open_ = false;
};

// A context of its own for a helper thread, with the parameters of `source`.
Context* workerContext(const Context& source) {
  Context* c = createContext();
  if (!c) return nullptr;
  // The assignment below copies every field of source, including its work-area pointer, release
  // function and batch flag. Restoring the first two keeps this context on the work area
  // createContext gave it, so threads do not share one, and clearing the flag lets begin open a
  // fresh batch.
  MatchWorkArea* own = c->matchWorkArea;
  const MatchWorkAreaRelease release = c->releaseMatchWorkArea;
  *c = source;
  c->matchWorkArea = own;
  c->releaseMatchWorkArea = release;
  c->identifyBatchOpen = 0;
  return c;
}

}  // namespace

// The template is decoded only to learn how many bytes it spans and its density; the record is
// then discarded. The stored buffer has the fixed size for its map kind, so a 200-byte template
// without map rows occupies 256 bytes with a zero tail.
bool addTemplate(CFPMEMBASE* cache, int32_t fpid, std::span<const uint8_t> bytes) {
  if (!cache || !hasTemplateMark(bytes)) return false;
  auto decoded = std::make_unique<FeatureSet>();
  const int length = decodeTemplate(bytes, *decoded);
  if (length == 0) return false;
  const bool withMap = hasMapRows(bytes.data());
  if (length > (withMap ? kCacheTemplateLarge : kCacheTemplateSmall)) return false;
  auto e = std::make_unique<CacheEntry>();
  e->fpid = fpid;
  // The density the template carries (byte 6 of the compact and legacy
  // families, byte 4 of the extended one).
  e->density = decoded->density;
  e->hasMap = withMap;
  e->templ.assign(withMap ? kCacheTemplateLarge : kCacheTemplateSmall, 0);
  std::copy_n(bytes.begin(), length, e->templ.begin());
  // The length past the decoded template is recorded for every version, but those bytes are kept
  // only for versions 24 to 31.
  e->appendedLength = static_cast<int32_t>(bytes.size()) - length;
  const int version = templateVersion(bytes.data());
  e->oneToOne = false;
  if (e->appendedLength > 0 && version >= 24 && version <= 31) {
    e->appended.assign(bytes.begin() + length, bytes.end());
    e->oneToOne = version == 25 || version == 27;
  }
  // Appending and then stable-sorting places the new entry after existing entries of the same
  // density.
  cache->entries.push_back(std::move(e));
  sortByDensity(*cache);
  return true;
}

bool removeTemplate(CFPMEMBASE* cache, int32_t fpid) {
  if (!cache) return false;
  bool removed = false;
  // Walking backwards means erase shifts only positions already visited, so every entry with a
  // repeated FPID is found in one pass.
  for (size_t i = cache->entries.size(); i-- > 0;) {
    if (cache->entries[i]->fpid == fpid) {
      cache->entries.erase(cache->entries.begin() + static_cast<long>(i));
      removed = true;
    }
  }
  if (removed) sortByDensity(*cache);
  return removed;
}

void clearCache(CFPMEMBASE* cache) {
  if (cache) cache->entries.clear();
}

TemplateCount countTemplates(const CFPMEMBASE* cache) {
  TemplateCount c{0, 0};
  if (!cache) return c;
  c.total = static_cast<int>(cache->entries.size());
  for (const auto& e : cache->entries) c.oneToOne += e->oneToOne ? 1 : 0;
  return c;
}

// Scans ascending densities while the distance to the key does not grow, and starts just before
// the first growth. With densities 10, 12, 12, 15 and key 12 the distances are 2, 0, 0, 3, so the
// start is position 2, the later tied entry. Without growth the start is the last entry; an empty
// cache gives -1.
int walkStart(CFPMEMBASE* cache, int key) {
  const int n = static_cast<int>(cache->entries.size());
  if (n <= 1) {
    cache->lower = cache->upper = n - 1;
    cache->state = WalkState::kDownOnly;
    return n - 1;
  }
  int best = std::abs(cache->entries[0]->density - key);
  int start = n - 1;
  for (int i = 1; i < n; ++i) {
    const int d = std::abs(cache->entries[static_cast<size_t>(i)]->density - key);
    if (d > best) {
      start = i - 1;
      break;
    }
    best = d;
  }
  cache->lower = cache->upper = start;
  cache->state = start == 0       ? WalkState::kUpOnly
                 : start == n - 1 ? WalkState::kDownOnly
                                  : WalkState::kAlternatingDown;
  return start;
}

// lower and upper are the outermost positions returned so far. The alternating states step one
// side and then the other, and switch to a one-sided state once a side reaches its end. The
// one-sided states return -1 after passing the array's end, and keep returning it.
int walkNext(CFPMEMBASE* cache) {
  const int n = static_cast<int>(cache->entries.size());
  switch (cache->state) {
    case WalkState::kAlternatingDown:
      --cache->lower;
      cache->state = cache->lower <= 0 ? WalkState::kUpOnly : WalkState::kAlternatingUp;
      return cache->lower;
    case WalkState::kAlternatingUp:
      ++cache->upper;
      cache->state = cache->upper >= n - 1 ? WalkState::kDownOnly : WalkState::kAlternatingDown;
      return cache->upper;
    case WalkState::kDownOnly:
      if (cache->lower < 0) return -1;
      return --cache->lower;
    case WalkState::kUpOnly:
      if (cache->upper >= n) return -1;
      ++cache->upper;
      return cache->upper >= n ? -1 : cache->upper;
  }
  return -1;
}

int identifyWith(CFPMEMBASE* cache, std::span<const uint8_t> probeBytes, IdentifyOutput& out,
                 int threshold, int threads, const ScorerFactory& scorers) {
  if (!cache || cache->entries.empty()) return -1;
  auto probe = std::make_unique<FeatureSet>();
  if (decodeTemplate(probeBytes, *probe) == 0) return -1;

  // Comparisons use the matcher's units, ten times the host's: a threshold of 45 stops the search
  // at a matcher score of 450.
  const int64_t minimum = int64_t{out.score} * 10;
  const int64_t limit = int64_t{threshold} * 10;

  // The walk order, then the steps of a prefix of it. Steps are handed out in
  // walk order; a step that ends the search lowers `stop`, and steps after it
  // are not started, so every step before the first stopping one is done.
  std::vector<int> order;
  order.reserve(cache->entries.size());
  // Fixing the order before any thread starts lets threads claim steps by index alone, instead of
  // sharing the walk position stored in the cache.
  for (int p = walkStart(cache, probe->density); p != -1; p = walkNext(cache)) order.push_back(p);
  const size_t count = order.size();
  std::vector<Step> steps(count);
  std::atomic<size_t> next{0};
  std::atomic<size_t> stop{count};

  // Lowers stop to i unless it is already at or below i; the retry keeps the smallest index when
  // several threads stop at once.
  auto lowerStop = [&stop](size_t i) {
    size_t s = stop.load();
    while (i < s && !stop.compare_exchange_weak(s, i)) {}
  };
  auto walk = [&](CandidateScorer& scorer) {
    auto candidate = std::make_unique<FeatureSet>();
    for (;;) {
      const size_t i = next.fetch_add(1);
      // stop only falls, so any index at or below its final value passed this check and was
      // completed; those are the only steps the result loop reads.
      if (i >= count || i > stop.load()) return;
      const CacheEntry& e = *cache->entries[static_cast<size_t>(order[i])];
      Step& s = steps[i];
      // An undecodable entry gets no score and does not stop the walk, but it still counts as
      // processed below.
      s.decoded = decodeEntry(e, *candidate);
      if (!s.decoded) continue;
      // The first decoded entry outside the density window ends the search without being scored or
      // counted.
      if (std::abs(e.density - probe->density) > kDensityWindow) {
        s.outsideWindow = true;
        lowerStop(i);
        continue;
      }
      s.score = scorer.score(*candidate);
      if (s.score >= limit) lowerStop(i);
    }
  };

  std::unique_ptr<CandidateScorer> first = scorers(0);
  if (!first || !first->begin(*probe)) {
    out.score = 0;
    out.processed = 0;
    return -1;
  }
  // At least one thread, and never more than there are steps or more than 64.
  threads = std::clamp(threads, 1, static_cast<int>(std::min<size_t>(count, 64)));
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&, t] {
        std::unique_ptr<CandidateScorer> scorer = scorers(t);
        if (!scorer || !scorer->begin(*probe)) return;  // the other threads take its share
        walk(*scorer);
        scorer->end();
      });
    } catch (const std::system_error&) {
      break;  // no more threads: the ones running share the walk
    }
  }
  // The calling thread walks too and joins the helpers only afterwards, so the steps and counters
  // outlive every thread that uses them.
  walk(*first);
  first->end();
  for (std::thread& h : helpers) h.join();

  // The outcome of the walk up to the first step that ended it.
  int best = 0;
  int bestId = -1;
  int processed = 0;
  std::vector<IdentifyCandidate> found;
  // Stops at the same point a single thread would: before an out-of-window step, or after the
  // first step that reaches the limit.
  for (size_t i = 0; i < count; ++i) {
    const Step& s = steps[i];
    if (s.outsideWindow) break;  // not counted
    ++processed;
    if (!s.decoded) continue;
    const int position = order[i];
    // Cache positions, not FPIDs, are recorded, and the next add or remove re-sorts the cache and
    // moves them.
    if (s.score > kCandidateFloor) found.push_back({position, s.score});
    if (s.score > best) {
      best = s.score;
      bestId = cache->entries[static_cast<size_t>(position)]->fpid;
    }
    if (s.score >= limit) break;
  }
  // The stable sort keeps walk order among equal scores. The new candidates go after anything
  // already in out.candidates.
  std::stable_sort(found.begin(), found.end(),
                   [](const IdentifyCandidate& a, const IdentifyCandidate& b) { return a.score > b.score; });
  out.candidates.insert(out.candidates.end(), found.begin(), found.end());
  out.score = best / 10;
  out.processed = processed;
  // With a minimum of 0 the best FPID is returned whenever any entry scored above 0.
  return best >= limit || best >= minimum ? bestId : -1;
}

int identify(CFPMEMBASE* cache, std::span<const uint8_t> probe, IdentifyOutput& out, int threshold,
             Context* ctx, int threads) {
  if (!cache || cache->entries.empty()) return -1;
  Context* c = resolveContext(ctx);
  if (!c) return -1;
  // Large caches switch the matcher to its smaller pair limits and calibration.
  setParameter(220, cache->entries.size() < kLargeCacheEntries ? 0 : 256, c);
  return identifyWith(cache, probe, out, threshold, threads,
                      [c](int index) -> std::unique_ptr<CandidateScorer> {
                        // Thread 0 borrows the caller's context without owning it. Each helper
                        // gets a copied context that its scorer frees. A failed copy yields no
                        // scorer, so that helper returns and the other threads share its steps.
                        if (index == 0) return std::make_unique<BatchScorer>(c, false);
                        Context* own = workerContext(*c);
                        if (!own) return nullptr;
                        return std::make_unique<BatchScorer>(own, true);
                      });
}

}  // namespace tamsek

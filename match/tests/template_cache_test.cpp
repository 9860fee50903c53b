// The template cache: adding and removing, the density walk, and the
// identification search with its stops, limits and candidate list.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "core/context.h"
#include "match/compact_template.h"
#include "match/legacy_template.h"
#include "match/template_cache.h"

namespace tamsek {
namespace {

// A registration template whose density and first minutia's x are given; the
// scripted scorer below reads the score from that x.
std::vector<uint8_t> scripted(int density, int score, int version = 26, int minutiae = 3,
                              bool withMap = true, int mapSide = 4) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  // The density byte is what the cache sorts and walks on.
  f->density = static_cast<uint8_t>(density);
  f->minutiaCount = minutiae;
  for (int i = 0; i < minutiae; ++i) {
    // Only the first minutia carries the score; the others get fixed positions, so every scripted
    // template decodes alike apart from that x.
    f->x[i] = i == 0 ? score : 10 + i;
    f->y[i] = 20 + i;
  }
  // The map is written only when withMap is set, and its side changes the template's length, which
  // the size cases below rely on.
  f->mapWidth = f->mapHeight = mapSide;
  for (int r = 0; r < mapSide; ++r)
    for (int c = 0; c < mapSide; ++c) f->orientationMap[r][c] = static_cast<uint8_t>(r + c);
  uint8_t buf[kTemplateBudget];
  // writeCompactTemplate returns the byte count written, which bounds the returned copy.
  return {buf, buf + writeCompactTemplate(*f, kKindRegistration, withMap, version, buf)};
}

// Scores a candidate by its first minutia's x and records the visits.
struct Script {
  std::vector<int> visited;  // scores seen, in order (one thread)
};
// The factory is called once per thread index, and only index 0 gets the script. So visits are
// recorded only by the first scorer, and only single-thread searches give a full visit list.
ScorerFactory scriptedScorers(Script* script) {
  struct Scorer final : CandidateScorer {
    explicit Scorer(Script* s) : script(s) {}
    // begin accepts every probe, so score alone decides the outcome.
    bool begin(const FeatureSet&) override { return true; }
    int score(const FeatureSet& c) override {
      if (script) script->visited.push_back(c.x[0]);
      // The score is the candidate's first x: scripted(50, 99) scores 99.
      return c.x[0];
    }
    void end() override {}
    Script* script;
  };
  return [script](int index) { return std::make_unique<Scorer>(index == 0 ? script : nullptr); };
}

// Adds one entry per density, with fpid equal to its index. It then follows walkStart and walkNext
// until -1 and returns cache positions in visit order.
std::vector<int> walkOrder(const std::vector<int>& densities, int key) {
  CFPMEMBASE cache;
  for (size_t i = 0; i < densities.size(); ++i)
    EXPECT_TRUE(addTemplate(&cache, static_cast<int>(i), scripted(densities[i], 0)));
  std::vector<int> order;
  for (int p = walkStart(&cache, key); p != -1; p = walkNext(&cache)) {
    order.push_back(p);
    // Ends a walk that would go on longer than the cache, so a repeating walk fails instead of
    // looping.
    if (order.size() > densities.size()) break;
  }
  return order;
}

// The cases expect the walk to start at the entry nearest the key, the later one on a tie, then
// step alternately one lower and one higher. It goes on along one side when the other runs out.
// Densities 80, 90, 110, 130 with key 100 are visited as 110, 90, 130, 80, although 80 is nearer
// than 130.
TEST(TemplateCache, WalkOrders) {
  struct Case {
    std::vector<int> densities;
    int key;
    std::vector<int> order;
  };
  const Case cases[] = {
      {{10, 20, 20, 30}, 20, {2, 1, 3, 0}},
      {{10, 20, 30, 40}, 25, {2, 1, 3, 0}},
      {{80, 90, 110, 130}, 100, {2, 1, 3, 0}},
      {{10, 20, 30, 40, 50}, 20, {1, 0, 2, 3, 4}},
      {{10, 20, 30, 40, 50}, 40, {3, 2, 4, 1, 0}},
      {{10, 20, 30}, 0, {0, 1, 2}},
      {{10, 20, 30}, 99, {2, 1, 0}},
      {{50}, 0, {0}},
      {{}, 7, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(walkOrder(c.densities, c.key), c.order) << c.key;
}

TEST(TemplateCache, AddsKeepsAppendedDataAndRemovesRepeats) {
  CFPMEMBASE cache;
  // A version 27 template of density 40 with map; three extra bytes follow it as appended data.
  std::vector<uint8_t> t = scripted(40, 0, 27);
  const size_t length = t.size();
  t.insert(t.end(), {0x6D, 0x6C, 0x6F});
  ASSERT_TRUE(addTemplate(&cache, 7, t));
  // A second template under the same fpid 7 becomes a separate entry, not a replacement.
  ASSERT_TRUE(addTemplate(&cache, 7, scripted(30, 0, 26, 3, false)));
  std::vector<uint8_t> verification = scripted(20, 0, 32);
  verification.push_back(1);
  ASSERT_TRUE(addTemplate(&cache, 8, verification));

  // Entries are sorted by density, so fpid 8 (density 20) comes first and the density-40 entry
  // last.
  ASSERT_EQ(cache.entries.size(), 3u);
  const CacheEntry& big = *cache.entries[2];  // density 40, last after sorting
  EXPECT_EQ(big.density, 40);
  EXPECT_TRUE(big.hasMap);
  // A template with map rows is held in a 1024-byte buffer, with a zero byte right after the
  // template.
  ASSERT_EQ(big.templ.size(), 1024u);
  EXPECT_TRUE(std::equal(big.templ.begin(), big.templ.begin() + static_cast<long>(length), t.begin()));
  EXPECT_EQ(big.templ[length], 0);
  EXPECT_EQ(big.appended, (std::vector<uint8_t>{0x6D, 0x6C, 0x6F}));
  EXPECT_EQ(big.appendedLength, 3);
  EXPECT_TRUE(big.oneToOne);
  EXPECT_EQ(cache.entries[1]->templ.size(), 256u);  // no map rows
  EXPECT_EQ(cache.entries[1]->appendedLength, 0);
  EXPECT_EQ(cache.entries[0]->appendedLength, 1);  // version 32: counted, not kept
  EXPECT_TRUE(cache.entries[0]->appended.empty());
  // oneToOne counts only flagged entries, here the density-40 one, while total counts all three.
  TemplateCount count = countTemplates(&cache);
  EXPECT_EQ(count.oneToOne, 1);
  EXPECT_EQ(count.total, 3);

  // Removal drops every entry under the fpid, both fpid 7 entries here, and returns false once
  // none is left.
  EXPECT_TRUE(removeTemplate(&cache, 7));
  EXPECT_EQ(cache.entries.size(), 1u);
  EXPECT_FALSE(removeTemplate(&cache, 7));
  clearCache(&cache);
  EXPECT_EQ(countTemplates(&cache).total, 0);
}

TEST(TemplateCache, RefusesWhatItCannotHold) {
  CFPMEMBASE cache;
  // A template starting with '*' 'C' belongs to the star family, which the cache refuses.
  std::vector<uint8_t> star = {'*', 'C', 8, 0, 50, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(addTemplate(&cache, 1, star));
  EXPECT_FALSE(addTemplate(&cache, 1, std::vector<uint8_t>{0x9A, 0xCA, 0}));  // marked, not readable
  // Empty input and a null cache are refused as well.
  EXPECT_FALSE(addTemplate(&cache, 1, {}));
  EXPECT_FALSE(addTemplate(nullptr, 1, scripted(1, 1)));
  // Without map rows at most 256 bytes: 7 + 5 * 50 = 257.
  EXPECT_FALSE(addTemplate(&cache, 1, scripted(1, 1, 26, 50, false)));
  // 49 minutiae give 7 + 245 = 252 bytes, within the 256 limit.
  EXPECT_TRUE(addTemplate(&cache, 1, scripted(1, 1, 26, 49, false)));
  // With map rows at most 1024 bytes: 7 + 5 * 58 + 26 * 28 = 1025.
  EXPECT_FALSE(addTemplate(&cache, 1, scripted(1, 1, 26, 58, true, 26)));
  // Side 25 gives 7 + 290 + 700 = 997 bytes, within 1024.
  EXPECT_TRUE(addTemplate(&cache, 1, scripted(1, 1, 26, 58, true, 25)));
  // Only the two templates within budget were stored.
  EXPECT_EQ(cache.entries.size(), 2u);
}

// Result of one identifyWith call, plus the scores the scripted scorer saw.
struct Search {
  int fpid;
  IdentifyOutput out;
  std::vector<int> visited;
};

Search search(CFPMEMBASE& cache, int probeDensity, int threshold, int minimum, int threads = 1) {
  Search s;
  Script script;
  // out.score goes in as the minimum, in tens of score points, and comes back as the best score
  // divided by ten.
  s.out.score = minimum;
  // processed starts at -5 so the assertions show that the search writes it.
  s.out.processed = -5;
  // The threshold is also in tens: a score of at least threshold × 10 ends the search at once.
  s.fpid = identifyWith(&cache, scripted(probeDensity, 0), s.out, threshold, threads,
                        scriptedScorers(threads == 1 ? &script : nullptr));
  s.visited = script.visited;
  return s;
}

TEST(TemplateCache, DensityWindowEndsTheSearch) {
  CFPMEMBASE cache;
  const int densities[] = {80, 90, 110, 130};
  // The entry at position i has fpid 100 + i and score 30 + i, so the visited scores name the
  // positions.
  for (int i = 0; i < 4; ++i) addTemplate(&cache, 100 + i, scripted(densities[i], 30 + i));
  // Threshold 50 means 500, which no entry reaches, so only the density window stops the walk.
  Search s = search(cache, 100, 50, 0);
  EXPECT_EQ(s.visited, (std::vector<int>{32, 31}));  // 110, 90; then 130 ends it
  EXPECT_EQ(s.out.processed, 2);
  EXPECT_EQ(s.fpid, 102);  // minimum 0: the best is returned
  // The best raw score, 32, comes back as 3.
  EXPECT_EQ(s.out.score, 3);
}

TEST(TemplateCache, ThresholdMinimumAndCandidates) {
  // All of density 50; the walk from the last of them goes downward.
  auto build = [](const std::vector<int>& scores) {
    auto cache = std::make_unique<CFPMEMBASE>();
    // fpid is position + 1, so position 3 is fpid 4.
    for (size_t i = 0; i < scores.size(); ++i) addTemplate(cache.get(), static_cast<int>(i) + 1, scripted(50, scores[i]));
    return cache;
  };
  // Walk order is 4, 3, 2, 1, 0: scores 30, 100, 99, 25, 24.
  auto cache = build({24, 25, 99, 100, 30});
  Search s = search(*cache, 50, 10, 0);
  // Position 3 scores 100, which meets threshold 10 × 10, so the search stops after two visits and
  // returns fpid 4.
  EXPECT_EQ(s.fpid, 4);
  EXPECT_EQ(s.out.score, 10);
  EXPECT_EQ(s.out.processed, 2);
  ASSERT_EQ(s.out.candidates.size(), 2u);
  // Candidates are listed by descending score; here both visited entries qualify.
  EXPECT_EQ(s.out.candidates[0].position, 3);
  EXPECT_EQ(s.out.candidates[0].score, 100);
  EXPECT_EQ(s.out.candidates[1].position, 4);

  // 99 does not reach threshold 10: the search goes on to the end.
  cache = build({24, 25, 99, 60, 99});
  s = search(*cache, 50, 10, 0);
  EXPECT_EQ(s.out.processed, 5);
  EXPECT_EQ(s.fpid, 5);  // the first entry reaching 99 keeps it
  EXPECT_EQ(s.out.score, 9);
  ASSERT_EQ(s.out.candidates.size(), 4u);  // 24 is not a candidate, 25 is
  // Ties keep walk order: position 4 is visited before position 2, so it comes first. The
  // candidate cutoff lies between scores 24 and 25.
  const std::vector<std::pair<int, int>> want = {{4, 99}, {2, 99}, {3, 60}, {1, 25}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s.out.candidates[i].position, want[i].first) << i;
    EXPECT_EQ(s.out.candidates[i].score, want[i].second) << i;
  }

  // The minimum: 99 >= 9 x 10 is returned; against minimum 10 it is not.
  s = search(*cache, 50, 20, 9);
  EXPECT_EQ(s.fpid, 5);
  s = search(*cache, 50, 20, 10);
  // With 99 below 10 × 10 the fpid is -1, yet the score and candidate list are still reported.
  EXPECT_EQ(s.fpid, -1);
  EXPECT_EQ(s.out.score, 9);
  EXPECT_EQ(s.out.candidates.size(), 4u);
}

TEST(TemplateCache, EmptyCacheUndecodableProbeAndEntries) {
  CFPMEMBASE cache;
  // out starts with score 33 and processed 44, so untouched fields can be told apart.
  IdentifyOutput out{33, 44, {}};
  Context* ctx = createContext();
  EXPECT_EQ(identify(&cache, scripted(1, 1), out, 10, ctx), -1);
  EXPECT_EQ(identify(nullptr, scripted(1, 1), out, 10, ctx), -1);
  addTemplate(&cache, 5, scripted(10, 60));
  EXPECT_EQ(identify(&cache, std::vector<uint8_t>{1, 2, 3}, out, 10, ctx), -1);
  // All three calls above return -1, and afterwards score and processed still hold their starting
  // values.
  EXPECT_EQ(out.score, 33);
  EXPECT_EQ(out.processed, 44);
  freeContext(ctx);

  // A legacy template of the verification kind is added but not read as a
  // registration template: it is counted, not compared.
  std::vector<uint8_t> legacy = {0x98, 0xCA, 4 * 2 + kKindVerification, 0, 0, 4, 10, 0, 0, 0, 0, 0,
                                 0x00, 0x32, 0x00, 0x00};
  ASSERT_TRUE(addTemplate(&cache, 6, legacy));
  // processed counts both entries, but the legacy one never reaches the scorer, so only 60 is
  // visited. 60 meets threshold 5 × 10, and fpid 5 is returned.
  Search s = search(cache, 10, 5, 0);
  EXPECT_EQ(s.out.processed, 2);
  EXPECT_EQ(s.visited, (std::vector<int>{60}));
  EXPECT_EQ(s.fpid, 5);
}

TEST(TemplateCache, LargeCachesSwitchParameter220) {
  Context* ctx = createContext();
  CFPMEMBASE cache;
  const std::vector<uint8_t> far = scripted(200, 0);
  // 799 identical entries, all of density 200, far from the probe's 0.
  for (int i = 0; i < 799; ++i) ASSERT_TRUE(addTemplate(&cache, i, far));
  IdentifyOutput out{0, 0, {}};
  // The probe's density is far from every entry: the first one ends the search.
  EXPECT_EQ(identify(&cache, scripted(0, 0), out, 10, ctx), -1);
  // The first entry visited lies outside the density window, so nothing is processed.
  EXPECT_EQ(out.processed, 0);
  int value = -1;
  ASSERT_EQ(getParameter(220, &value, ctx), kOk);
  // Parameter 220 reads 0 after a search over 799 entries.
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(addTemplate(&cache, 799, far));
  identify(&cache, scripted(0, 0), out, 10, ctx);
  ASSERT_EQ(getParameter(220, &value, ctx), kOk);
  // With 800 entries, the same search leaves parameter 220 at 256.
  EXPECT_EQ(value, 256);
  // identifyBatchOpen is back to 0 after identify returns.
  EXPECT_EQ(ctx->identifyBatchOpen, 0);
  freeContext(ctx);
}

// Random feature sets and distorted copies of a probe, to give the matcher a
// spread of scores.
std::unique_ptr<FeatureSet> randomFinger(std::mt19937& rng, int density) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  f->density = static_cast<uint8_t>(density);
  // 30 to 49 minutiae, x in 40..339, y in 40..379, directions over the full 240 units.
  f->minutiaCount = 30 + static_cast<int>(rng() % 20);
  for (int i = 0; i < f->minutiaCount; ++i) {
    f->x[i] = 40 + static_cast<int>(rng() % 300);
    f->y[i] = 40 + static_cast<int>(rng() % 340);
    f->direction[i] = static_cast<int>(rng() % 240);
    f->type[i] = static_cast<int>(rng() % 2);
    f->variation[i] = static_cast<int>(rng() % 60);
  }
  f->mapWidth = f->mapHeight = 8;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) f->orientationMap[r][c] = static_cast<uint8_t>((r * 9 + c * 5) % 120);
  return f;
}

std::unique_ptr<FeatureSet> distorted(const FeatureSet& p, std::mt19937& rng, int keepPercent, int jitter,
                                      int density) {
  auto f = std::make_unique<FeatureSet>();
  clearFeatureSet(*f);
  copyFeatureSet(*f, p);
  f->density = static_cast<uint8_t>(density);
  int n = 0;
  // One shared shift of -10..10 on each axis moves the whole copy.
  const int dx = static_cast<int>(rng() % 21) - 10, dy = static_cast<int>(rng() % 21) - 10;
  for (int i = 0; i < p.minutiaCount; ++i) {
    // Each minutia survives with keepPercent chance, and survivors are packed to the front.
    if (static_cast<int>(rng() % 100) >= keepPercent) continue;
    // Each survivor also gets its own offset of up to ±jitter, clamped at 0.
    f->x[n] = std::max(0, p.x[i] + dx + static_cast<int>(rng() % (2 * jitter + 1)) - jitter);
    f->y[n] = std::max(0, p.y[i] + dy + static_cast<int>(rng() % (2 * jitter + 1)) - jitter);
    f->direction[n] = p.direction[i];
    f->type[n] = p.type[i];
    f->variation[n] = p.variation[i];
    ++n;
  }
  f->minutiaCount = n;
  return f;
}

// A version 26 compact registration template with map, the form added to the cache.
std::vector<uint8_t> registration(const FeatureSet& f) {
  uint8_t buf[kTemplateBudget];
  return {buf, buf + writeCompactTemplate(f, kKindRegistration, true, 26, buf)};
}

TEST(TemplateCache, ThreadsReturnWhatOneThreadReturns) {
  std::mt19937 rng(5);
  auto probe = randomFinger(rng, 100);
  CFPMEMBASE cache;
  constexpr int kEntries = 2400;
  for (int i = 0; i < kEntries; ++i) {
    // Densities 84..116 stay inside the window around the probe's 100.
    const int density = 84 + static_cast<int>(rng() % 33);  // within the window of 100
    // One entry in eight is a close copy (85% kept, jitter 2) and one a loose copy (50%, jitter
    // 6); the rest are unrelated. fpids repeat every 1000 entries.
    const unsigned kind = rng() % 8;
    auto f = kind == 0   ? distorted(*probe, rng, 85, 2, density)
             : kind == 1 ? distorted(*probe, rng, 50, 6, density)
                         : randomFinger(rng, density);
    ASSERT_TRUE(addTemplate(&cache, i % 1000, registration(*f)));
  }
  // One more entry beyond the window, so that the window stop is met too.
  addTemplate(&cache, 5000, registration(*randomFinger(rng, 140)));

  Context* ctx = createContext();
  const std::vector<uint8_t> probeBytes = registration(*probe);
  struct Run {
    int threshold, minimum;
  };
  int withCandidates = 0;
  // Three runs: no stop by threshold, a stop at 600, and a minimum of 800 that nothing reaches.
  for (const Run r : {Run{1000, 0}, Run{60, 0}, Run{1000, 80}}) {
    IdentifyOutput one{r.minimum, 0, {}};
    const int fpid = identify(&cache, probeBytes, one, r.threshold, ctx, 1);
    // Counts runs whose candidate list has more than five entries; every run is expected to have
    // one.
    withCandidates += one.candidates.size() > 5 ? 1 : 0;
    for (int threads : {2, 4}) {
      IdentifyOutput many{r.minimum, 0, {}};
      // With 2 and 4 threads, the fpid, score, processed count and candidate list must match the
      // single-thread run exactly, order included.
      EXPECT_EQ(identify(&cache, probeBytes, many, r.threshold, ctx, threads), fpid) << r.threshold;
      EXPECT_EQ(many.score, one.score) << r.threshold;
      EXPECT_EQ(many.processed, one.processed) << r.threshold;
      ASSERT_EQ(many.candidates.size(), one.candidates.size()) << r.threshold;
      for (size_t i = 0; i < one.candidates.size(); ++i) {
        EXPECT_EQ(many.candidates[i].position, one.candidates[i].position);
        EXPECT_EQ(many.candidates[i].score, one.candidates[i].score);
      }
    }
    if (r.threshold == 1000 && r.minimum == 0) {
      EXPECT_GT(one.processed, kEntries / 2);  // the outsider ends the walk on its side
      EXPECT_GE(fpid, 0);
    }
    if (r.threshold == 60) {
      EXPECT_LT(one.processed, kEntries / 2);  // an early entry reached 600
      EXPECT_GE(fpid, 0);
    }
    if (r.minimum == 80) {
      EXPECT_EQ(fpid, -1);  // nothing reached 800
    }
  }
  EXPECT_EQ(withCandidates, 3);
  EXPECT_EQ(ctx->identifyBatchOpen, 0);
  freeContext(ctx);
}

}  // namespace
}  // namespace tamsek

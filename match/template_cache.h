// The in-memory cache of registration templates for 1:N identification.
// Entries are kept sorted by density; a search walks outwards from the
// entries closest to the probe's density, compares each with the probe and
// stops at the first entry that reaches the threshold, at the 16-step density
// window, or when every entry was seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/context.h"
#include "core/feature_set.h"

namespace tamsek {

inline constexpr int kCacheTemplateSmall = 256;   // buffer of a template without map rows
inline constexpr int kCacheTemplateLarge = 1024;  // buffer of a template with map rows
inline constexpr int kDensityWindow = 16;
inline constexpr int kCandidateFloor = 24;         // scores above it become candidates
inline constexpr int kLargeCacheEntries = 800;     // from here parameter 220 is 256

struct CacheEntry {
  int32_t fpid;
  uint8_t density;
  bool hasMap;
  std::vector<uint8_t> templ;     // kCacheTemplateLarge or kCacheTemplateSmall bytes, zero-filled
  std::vector<uint8_t> appended;  // bytes after the template as they were added (scrambled); empty when none
  bool oneToOne;                  // appended data kept and version 25 or 27
  int32_t appendedLength;         // bytes after the template in the added array
};

enum class WalkState { kAlternatingDown, kAlternatingUp, kDownOnly, kUpOnly };

struct CFPMEMBASE {
  std::vector<std::unique_ptr<CacheEntry>> entries;  // sorted by density, ascending
  int lower = -1;
  int upper = -1;
  WalkState state = WalkState::kDownOnly;
};

// Adds one registration template; `bytes` is the whole added array (template
// and any appended data). Refuses (false) bytes without the family mark or
// that do not decode, templates without map rows longer than 256 bytes and
// templates with map rows longer than 1024. Repeated FPIDs are kept.
bool addTemplate(CFPMEMBASE* cache, int32_t fpid, std::span<const uint8_t> bytes);
// Removes every entry with the FPID; true when anything was removed.
bool removeTemplate(CFPMEMBASE* cache, int32_t fpid);
void clearCache(CFPMEMBASE* cache);
struct TemplateCount {
  int oneToOne;
  int total;
};
TemplateCount countTemplates(const CFPMEMBASE* cache);

// Walk order around a density key: the start is the last of the entries
// closest to the key, then one below, one above, ... continuing on one side
// when the other is used up. Each returns a position, or -1 at the end.
int walkStart(CFPMEMBASE* cache, int key);
int walkNext(CFPMEMBASE* cache);

struct IdentifyCandidate {
  int position;  // entry position in the cache
  int score;     // matcher score
};

struct IdentifyOutput {
  int score;      // in: the host's minimum score; out: best score / 10
  int processed;  // out: entries examined
  std::vector<IdentifyCandidate> candidates;  // out: appended, highest score first
};

// The identification search. `threshold` and the score are in the host's units
// (tenths of the matcher's score). Returns the best FPID when its score reached
// threshold x 10 or the minimum (score input x 10), otherwise -1. Returns -1
// without touching `out` for no cache, an empty cache, no context or a probe
// that does not decode. With threads > 1 the walk is shared by that many
// threads, each with a context copied from `ctx`; the outcome is exactly that
// of one thread.
int identify(CFPMEMBASE* cache, std::span<const uint8_t> probe, IdentifyOutput& out, int threshold,
             Context* ctx, int threads = 1);

// The comparison used by one searching thread: begin with the probe, score
// candidates, end. identify uses the matcher's identification batch; tests and
// tools may supply their own.
class CandidateScorer {
 public:
  virtual ~CandidateScorer() = default;
  virtual bool begin(const FeatureSet& probe) = 0;  // false: this thread takes no part
  virtual int score(const FeatureSet& candidate) = 0;
  virtual void end() = 0;
};
// Makes the scorer of thread `index` (0 = the calling thread); none when it cannot.
using ScorerFactory = std::function<std::unique_ptr<CandidateScorer>(int index)>;

// identify with the given scorers: steps after choosing the context (the
// probe's decoding, the walk, the stops and the outputs) are those of identify.
// Returns -1 with an empty search reported when thread 0's scorer cannot begin.
int identifyWith(CFPMEMBASE* cache, std::span<const uint8_t> probe, IdentifyOutput& out,
                 int threshold, int threads, const ScorerFactory& scorers);

}  // namespace tamsek

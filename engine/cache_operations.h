// The engine's cache and identification operations: creating and freeing
// template caches, adding, removing and counting templates, 1:N identification
// and the target of automatic identification. Each operation takes the side it
// works on (MatchingSide): the own algorithm with the caches of the engine's
// CacheHandleTable,
// or the second-generation library with its single library-side cache (which
// has no handle; handles are ignored there except where noted). The Ex forms
// drive both sides at once.
//
// Templates come in as bytes already read from files or decoded from strings;
// "given" is an optional that holds a span (an empty span is given).
//
// Handles: only handles this object created and has not freed name a cache.
// Adding to, removing from, counting and identifying in any other handle
// (0 included) on the own side is refused: 0 added, 0 removed, counts of 0,
// identification -1. Freeing the cache that automatic identification points
// at clears that link.
//
// Results, as the host sees them: own adds 1 added / 0 refused; library adds,
// removes and identification pass the library's result on (negative: error);
// -1 from an Ex add whose library side cannot be called.
//
// Threads: every member may be called from the host's thread and the capture
// thread; caches are locked one at a time (see CacheHandleTable). The library and
// the algorithm context are used as the caller hands them over: one caller at
// a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/context.h"
#include "engine/cache_handles.h"
#include "sensor/algorithm_library.h"

namespace tamsek::engine {

using Bytes = std::span<const std::uint8_t>;
using GivenBytes = std::optional<Bytes>;

// Which algorithm an operation uses, with what it needs.
struct MatchingSide {
  bool secondGeneration = false;                  // FPEngineVersion "10"
  const sensor::AlgorithmLibrary* library = nullptr;  // none when not loaded
  Context* context = nullptr;                     // the engine's algorithm context
  int threshold = 10;                             // the engine's Threshold
};

struct TemplateCounts {
  std::int32_t oneToOne = 0;
  std::int32_t total = 0;
};

struct Identification {
  std::int32_t fpid = -1;
  std::int32_t score = 0;      // in: the minimum score; out: the best score (host units)
  std::int32_t processed = 0;  // templates examined
  bool probeDecoded = false;   // own side: the probe was read (VerScore then takes the score)
  std::vector<IdentifyCandidate> candidates;
};

// A second-generation template handed to the library: the bytes copied into a
// zeroed buffer of at least the library's template room. None when the bytes
// are shorter than the length in their bytes 8-9 (the library would read past
// them) or shorter than that header.
std::optional<std::vector<std::uint8_t>> libraryTemplate(Bytes bytes);

// Works on the engine's cache table and on its automatic identification
// target (IdentifyCache, IdentifyScore), which it borrows: they must outlive it.
class CacheOperations {
 public:
  // `identifyThreads`: threads of one own-side identification (the outcome
  // equals one thread's); 0 takes the machine's cores, at most 8.
  CacheOperations(CacheHandleTable& table, std::atomic<std::int32_t>& identifyCache,
                  std::atomic<std::int32_t>& identifyScore, int identifyThreads = 0);

  CacheHandleTable& handles() const { return table_; }

  CacheHandle createCache(const MatchingSide& side);    // CreateFPCacheDB
  CacheHandle createCacheEx(const MatchingSide& side);  // CreateFPCacheDBEx
  void freeCache(const MatchingSide& side, CacheHandle handle);    // FreeFPCacheDB
  void freeCacheEx(const MatchingSide& side, CacheHandle handle);  // FreeFPCacheDBEx

  // AddRegTemplateToFPCacheDB (and its file and string forms, after reading).
  std::int32_t add(const MatchingSide& side, CacheHandle handle, std::int32_t fpid, Bytes bytes);
  // AddRegTemplateToFPCacheDBEx: template10 to the library cache, template9 to
  // the own cache, each when given. The result is the own add's when template9
  // is given, else the library's; a library add that failed is reported
  // (its negative result, -1 when it cannot be called) even when the own add
  // succeeded.
  std::int32_t addEx(const MatchingSide& side, CacheHandle handle, std::int32_t fpid, GivenBytes template9,
                     GivenBytes template10);
  std::int32_t remove(const MatchingSide& side, CacheHandle handle, std::int32_t fpid);
  std::int32_t removeEx(const MatchingSide& side, CacheHandle handle, std::int32_t fpid);
  // Library side: no one-to-one templates, and the library's cache count.
  TemplateCounts count(const MatchingSide& side, CacheHandle handle) const;

  // IdentificationInFPCacheDB on the template part of an array (own side:
  // the generation-9 template without its appended block; library side: the
  // whole array). `io.score` is the minimum score in and the best score out.
  std::int32_t identify(const MatchingSide& side, CacheHandle handle, Bytes probe, Identification& io) const;

  // SetAutoIdentifyPara's target and score.
  void setAutoIdentifyTarget(CacheHandle handle, std::int32_t score);
  CacheHandle identifyCache() const { return identifyCache_; }
  std::int32_t identifyScore() const { return identifyScore_; }

 private:
  void forget(CacheHandle handle);
  static void clearLibraryCache(const MatchingSide& side);

  CacheHandleTable& table_;
  std::atomic<std::int32_t>& identifyCache_;
  std::atomic<std::int32_t>& identifyScore_;
  int threads_;
};

}  // namespace tamsek::engine

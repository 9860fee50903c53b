/*
 * Keeps templates in two places and runs 1:N identification against them: the engine's own caches,
 * reached through handles in the CacheHandleTable, and the second-generation library's one
 * handle-less cache, reached through the function pointers in MatchingSide::library. Each
 * operation branches on side.secondGeneration; the Ex forms call the library first and then the
 * own cache. Creating a cache makes it the automatic identification target, and freeing that cache
 * clears the target again through a compare-and-swap. Library-bound templates are first checked
 * against the length in their header and copied into a zeroed buffer by libraryTemplate.
 */
#include "engine/cache_operations.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "match/compact_template.h"
#include "match/template_decode.h"
#include "sensor/algorithm_api.h"

namespace tamsek::engine {
namespace {

constexpr std::size_t kLibraryHeaderBytes = 10;  // bytes 8-9 hold the length
constexpr std::int32_t kLibraryUnavailable = -1;

// hardware_concurrency may report 0, which the clamp raises to 1; a 16-core machine gets 8.
int defaultThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 8u));
}

bool libraryReady(const MatchingSide& side) { return side.library != nullptr; }

}  // namespace

std::optional<std::vector<std::uint8_t>> libraryTemplate(Bytes bytes) {
  // The length sits at bytes 8-9, so anything shorter than the 10-byte header cannot be read.
  if (bytes.size() < kLibraryHeaderBytes) return std::nullopt;
  const std::size_t claimed = static_cast<std::size_t>(sensor::algorithmTemplateLength(bytes.data()));
  // A claimed length smaller than the header or larger than the data is refused, so the library
  // never reads beyond the given bytes.
  if (claimed < kLibraryHeaderBytes || claimed > bytes.size()) return std::nullopt;
  // Example: 500 given bytes that claim 400 give a buffer of max(400, the library's template
  // room), holding the first 400 bytes followed by zeros; the last 100 given bytes are dropped.
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(claimed, sensor::kAlgorithmTemplateBuffer), 0);
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(claimed), buffer.begin());
  return buffer;
}

CacheOperations::CacheOperations(CacheHandleTable& table, std::atomic<std::int32_t>& identifyCache,
                                 std::atomic<std::int32_t>& identifyScore, int identifyThreads)
    : table_(table), identifyCache_(identifyCache), identifyScore_(identifyScore),
      threads_(identifyThreads > 0 ? identifyThreads : defaultThreads()) {}

void CacheOperations::clearLibraryCache(const MatchingSide& side) {
  if (libraryReady(side) && side.library->TAMSEK_DB_CLEAREX != nullptr) {
    side.library->TAMSEK_DB_CLEAREX(side.library->context);
  }
}

CacheHandle CacheOperations::createCache(const MatchingSide& side) {
  // The library cache has no handle: it is emptied and kNoCache comes back, and the identification
  // target is left as it was.
  if (side.secondGeneration) {
    clearLibraryCache(side);
    return kNoCache;
  }
  const CacheHandle handle = table_.create();
  // Every new cache becomes the automatic identification target, so the most recently created
  // cache wins.
  if (handle != kNoCache) identifyCache_ = handle;
  return handle;
}

CacheHandle CacheOperations::createCacheEx(const MatchingSide& side) {
  clearLibraryCache(side);
  const CacheHandle handle = table_.create();
  if (handle != kNoCache) identifyCache_ = handle;
  return handle;
}

void CacheOperations::forget(CacheHandle handle) {
  // A handle the table does not free (foreign, 0 or already freed) changes nothing, not even the
  // target.
  if (!table_.free(handle)) return;
  CacheHandle expected = handle;
  // The target is cleared only while it still names the freed cache; a target that was moved
  // elsewhere in the meantime stays.
  identifyCache_.compare_exchange_strong(expected, kNoCache);
}

void CacheOperations::freeCache(const MatchingSide& side, CacheHandle handle) {
  if (side.secondGeneration) {
    if (handle > 0) clearLibraryCache(side);
    return;
  }
  forget(handle);
}

void CacheOperations::freeCacheEx(const MatchingSide& side, CacheHandle handle) {
  if (handle > 0) clearLibraryCache(side);
  forget(handle);
}

std::int32_t CacheOperations::add(const MatchingSide& side, CacheHandle handle, std::int32_t fpid, Bytes bytes) {
  // On the library side the bytes are treated as template10 with no template9, so the result is
  // the library's.
  if (side.secondGeneration) return addEx(side, handle, fpid, std::nullopt, bytes);
  CacheHandleTable::Access cache = table_.open(handle);
  if (!cache) return 0;
  return addTemplate(cache.get(), fpid, bytes) ? 1 : 0;
}

std::int32_t CacheOperations::addEx(const MatchingSide& side, CacheHandle handle, std::int32_t fpid,
                                    GivenBytes template9, GivenBytes template10) {
  std::int32_t result = 0;
  bool libraryFailed = false;
  if (template10) {
    const auto buffer = libraryTemplate(*template10);
    if (!libraryReady(side) || side.library->TAMSEK_DB_ADD == nullptr) {
      result = kLibraryUnavailable;
    } else if (!buffer) {
      result = kLibraryUnavailable;
    } else {
      // The library receives the full given size, while the buffer holds only the claimed bytes
      // followed by zeros.
      result = side.library->TAMSEK_DB_ADD(side.library->context, fpid,
                                           static_cast<std::int32_t>(template10->size()), buffer->data());
    }
    libraryFailed = result < 0;
  }
  if (template9) {
    CacheHandleTable::Access cache = table_.open(handle);
    const std::int32_t own = cache && addTemplate(cache.get(), fpid, *template9) ? 1 : 0;
    // Example: the library returns -3 and the own add succeeds, giving -3; the library returns 5
    // and the own add is refused, giving 0.
    if (!libraryFailed) result = own;
  }
  return result;
}

std::int32_t CacheOperations::remove(const MatchingSide& side, CacheHandle handle, std::int32_t fpid) {
  if (side.secondGeneration) {
    if (!libraryReady(side) || side.library->TAMSEK_DB_DEL == nullptr) return kLibraryUnavailable;
    // The library's own result is returned unchanged; the handle plays no part.
    return side.library->TAMSEK_DB_DEL(side.library->context, fpid);
  }
  CacheHandleTable::Access cache = table_.open(handle);
  return cache && removeTemplate(cache.get(), fpid) ? 1 : 0;
}

std::int32_t CacheOperations::removeEx(const MatchingSide& side, CacheHandle handle, std::int32_t fpid) {
  // The library's result is ignored here, and the answer comes from the own cache alone.
  if (libraryReady(side) && side.library->TAMSEK_DB_DEL != nullptr) {
    side.library->TAMSEK_DB_DEL(side.library->context, fpid);
  }
  CacheHandleTable::Access cache = table_.open(handle);
  return cache && removeTemplate(cache.get(), fpid) ? 1 : 0;
}

TemplateCounts CacheOperations::count(const MatchingSide& side, CacheHandle handle) const {
  TemplateCounts counts;
  if (side.secondGeneration) {
    std::int32_t value = 0;
    if (libraryReady(side) && side.library->TAMSEK_GET_PARAMETER != nullptr &&
        side.library->TAMSEK_GET_PARAMETER(side.library->context, sensor::kAlgorithmParamCacheCount, &value) == 0) {
      counts.total = value;
    }
    return counts;
  }
  CacheHandleTable::Access cache = table_.open(handle);
  if (!cache) return counts;
  const TemplateCount c = countTemplates(cache.get());
  counts.oneToOne = c.oneToOne;
  counts.total = c.total;
  return counts;
}

std::int32_t CacheOperations::identify(const MatchingSide& side, CacheHandle handle, Bytes probe,
                                       Identification& io) const {
  io.fpid = -1;
  io.processed = 0;
  io.probeDecoded = false;
  if (side.secondGeneration) {
    // On the library side the minimum score passed in is overwritten and never reaches the
    // library.
    io.score = 0;
    const auto buffer = libraryTemplate(probe);
    if (!buffer || !libraryReady(side) || side.library->TAMSEK_IDENTIFYTEMP == nullptr) return io.fpid;
    std::int32_t processed = 0, score = 0;
    const std::int32_t r = side.library->TAMSEK_IDENTIFYTEMP(side.library->context, buffer->data(), &processed, &score);
    io.processed = processed;
    io.score = score;
    // The library's 0 means no match and is reported as -1.
    io.fpid = r == 0 ? -1 : r;
    return io.fpid;
  }
  // A probe without the template mark is rejected before anything is decoded.
  if (!hasTemplateMark(probe)) return io.fpid;
  auto features = std::make_unique<FeatureSet>();
  // probeDecoded only records whether decoding produced a positive count, and VerScore depends on
  // it.
  io.probeDecoded = decodeTemplate(probe, *features) > 0;
  CacheHandleTable::Access cache = table_.open(handle);
  if (!cache) return io.fpid;
  IdentifyOutput out;
  // The minimum score goes into the matcher through out.score.
  out.score = io.score;
  out.processed = io.processed;
  io.fpid = tamsek::identify(cache.get(), probe, out, side.threshold, side.context, threads_);
  io.score = out.score;
  io.processed = out.processed;
  io.candidates = std::move(out.candidates);
  return io.fpid;
}

void CacheOperations::setAutoIdentifyTarget(CacheHandle handle, std::int32_t score) {
  // The handle is stored without any check against the table.
  identifyCache_ = handle;
  identifyScore_ = score;
}

}  // namespace tamsek::engine

// fpslib: the second-generation algorithm library, a thin export layer over
// fps/ (extraction, cylinder matching with relaxation, the template format and
// the 1:N gallery). Each handle owns a first-generation context for the
// extraction stages' parameters, a matching threshold and a gallery.
//
// Parameters: 4 = the largest rotation in degrees (0..180) between two
// impressions (the engine sets 180: any rotation; below it, paired minutiae
// may differ in direction by at most that plus 30 degrees of spread between
// impressions); 5003 = number of templates in the cache (read only).
// TAMSEK_MATCHINGPARAM mode 0 sets the matching threshold: a comparison
// matches when its calibrated score reaches it (default 30, the engine's
// default threshold 10 plus 20, where about one impostor comparison in ten
// thousand matches).
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context.h"
#include "extract/extract.h"
#include "fps/extractor.h"
#include "fps/gallery.h"
#include "fps/quality.h"
#include "fps/template_format.h"
#include "fps/verify.h"
#include "sensor/algorithm_api.h"
#include "sensor/libs/export_guard.h"

namespace {

using namespace tamsek;

// Library error codes (TAMSEK_GETLASTERROR and negative results).
constexpr std::int32_t kErrNone = 0;
// Negative results double as error codes. kErrNoMatch is also what GENTEMPLATE answers when its
// samples do not agree.
constexpr std::int32_t kErrNoMatch = -1;
constexpr std::int32_t kErrMemory = -2;
constexpr std::int32_t kErrNoContext = -3;
constexpr std::int32_t kErrArgument = -4;
constexpr std::int32_t kErrBadValue = -5;
constexpr std::int32_t kErrBadTemplate = -6;
constexpr std::int32_t kErrExists = -7;
constexpr std::int32_t kErrNotFound = -8;
constexpr std::int32_t kErrExtraction = -9;
constexpr std::int32_t kErrUnknownParameter = -10;
constexpr std::int32_t kErrReadOnly = -11;

// Same code as sensor::kAlgorithmParamSecurity, which the engine sets to 180.
constexpr std::int32_t kParamRotation = 4;
// Cap on gallery entries per context. Only a new id counts against it.
constexpr int kMaxCacheEntries = 100000;

// Per-handle state. mutex serialises every call on one handle. ctx is freed by the destructor, so
// it lives as long as the last shared_ptr to the context. rotation keeps the value set for
// parameter 4, while work.maxTurn holds the limit that matching actually uses.
struct AlgContext {
  std::mutex mutex;
  Context* ctx = nullptr;
  int width = 0, height = 0;
  std::int32_t lastQuality = 0;
  std::int32_t lastError = kErrNone;
  std::int32_t threshold = fps::kDefaultThreshold;
  std::int32_t rotation = 180;
  fps::Gallery cache;
  fps::MatchWork work;
  ~AlgContext() { freeContext(ctx); }

  // Records code as the last error and returns it, so every failure path reads as return
  // c.fail(...).
  std::int32_t fail(std::int32_t code) {
    lastError = code;
    return code;
  }
};

// Handle table shared by all contexts. next is the handle that the next successful
// TAMSEK_INIT_SIMPLE gives out.
struct Contexts {
  std::mutex mutex;
  std::map<std::int32_t, std::shared_ptr<AlgContext>> byHandle;
  std::int32_t next = 1;
};

// A function-local static is constructed on first use, with thread-safe initialisation, so the
// table exists before any export touches it.
Contexts& contexts() {
  static Contexts instance;
  return instance;
}

// Returns a shared copy, so the context outlives a TAMSEK_CLOSE that removes it after this lookup.
// The answer is null for an unknown handle.
std::shared_ptr<AlgContext> find(std::int32_t h) {
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  auto it = c.byHandle.find(h);
  return it == c.byHandle.end() ? nullptr : it->second;
}

// Runs `body` on the context `h` under its lock; nothing escapes to the host.
template <typename Body>
std::int32_t withContext(std::int32_t h, Body&& body) noexcept {
  // The table lock is held only for the lookup, and the per-context lock is taken after it is
  // released. A long call on one handle therefore does not block lookups for other handles.
  std::shared_ptr<AlgContext> context = find(h);
  // An unknown handle gets kErrNoContext with no last error recorded, since there is no context to
  // record it in.
  if (!context) return kErrNoContext;
  std::lock_guard lock(context->mutex);
  return tamsek::sensor::guardedExport(
      [&](tamsek::sensor::ExportFailure why) {
        // A thrown bad_alloc becomes kErrMemory and any other exception becomes kErrArgument. Both
        // are stored as the handle's last error.
        return context->fail(why == tamsek::sensor::ExportFailure::kOutOfMemory ? kErrMemory : kErrArgument);
      },
      [&] { return body(*context); });
}

// Decodes and prepares a template from a host buffer (its header's length is
// trusted up to the 1024-byte buffer, or `available` bytes when known).
bool prepare(const std::uint8_t* bytes, int available, fps::PreparedTemplate& out) {
  fps::TemplateContent content;
  // A template that does not decode returns false before prepareTemplate runs, leaving out
  // unchanged.
  if (!fps::readTemplate(bytes, available, content)) return false;
  fps::prepareTemplate(content, out);
  return true;
}

int workerThreads() {
  // hardware_concurrency answers 0 when the count is unknown, which gives 1 thread. Any count
  // above 64 is capped at 64.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

}  // namespace

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_INIT_SIMPLE(std::int32_t, std::int32_t width, std::int32_t height,
                                                             void*) {
  return tamsek::sensor::guardedExport(0, [&]() -> std::int32_t {  // no handle when anything fails
    // Image sides outside kMinImageSide..kMaxImageSide are refused before anything is allocated.
    if (width < kMinImageSide || height < kMinImageSide || width > kMaxImageSide || height > kMaxImageSide) return 0;
    auto context = std::make_shared<AlgContext>();
    context->ctx = fps::createExtractionContext();
    // Without a first-generation context, the new AlgContext is dropped and the answer is 0.
    if (context->ctx == nullptr) return 0;
    context->width = width;
    context->height = height;
    Contexts& c = contexts();
    std::lock_guard lock(c.mutex);
    std::int32_t h = c.next;
    // Handles run 1, 2, ... up to INT32_MAX - 1 and then restart at 1. So 0, the failure value, is
    // never handed out.
    c.next = c.next >= INT32_MAX - 1 ? 1 : c.next + 1;
    c.byHandle[h] = std::move(context);
    return h;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_CLOSE(std::int32_t h) {
  std::shared_ptr<AlgContext> context;
  {
    Contexts& c = contexts();
    std::lock_guard lock(c.mutex);
    auto it = c.byHandle.find(h);
    // Closing an unknown or already closed handle answers kErrNoContext.
    if (it == c.byHandle.end()) return kErrNoContext;
    // Erasing under the table lock means no lookup made after this point finds the handle.
    context = std::move(it->second);
    c.byHandle.erase(it);
  }
  // The lock is declared after context, so it is released before context is destroyed. The
  // AlgContext and its first-generation context go when their last holder lets go. That is here,
  // unless another call fetched the context before the erase.
  std::lock_guard lock(context->mutex);  // a call still running on it finishes first
  return kErrNone;
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_EXTRACT(std::int32_t h, const std::uint8_t* image,
                                                         std::uint8_t* out, std::int32_t flag) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (image == nullptr || out == nullptr) return c.fail(kErrArgument);
    std::fill(out, out + fps::kHeaderSize, 0);  // no template unless one is written
    // Quality is measured before extraction, so TAMSEK_GETLASTQUALITY reports this image even when
    // the extraction below fails.
    c.lastQuality = fps::imageQuality(c.width, c.height, image, c.ctx->blockContrastFloor);
    auto print = std::make_unique<fps::Print>();
    const int r = fps::extractPrint(c.width, c.height, image, 500, c.ctx, *print);
    // Any non-zero extraction result is a failure. Only kOutOfMemory is told apart, as kErrMemory.
    if (r != 0) return c.fail(r == kOutOfMemory ? kErrMemory : kErrExtraction);
    // A print whose count is 0 is refused rather than written out.
    if (print->count == 0) return c.fail(kErrExtraction);
    (void)flag;  // samples for enrollment and for matching are written alike
    // One view, written as a sample template. The answer is its length, or 0 when it could not be
    // written.
    const int length = fps::writeTemplate(print.get(), 1, fps::kSampleTemplate, c.lastQuality, out);
    if (length == 0) return c.fail(kErrExtraction);
    c.lastError = kErrNone;
    return length;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GETLASTQUALITY(std::int32_t h) {
  // Quality of the last image passed to TAMSEK_EXTRACT on this handle, 0 before any.
  return withContext(h, [](AlgContext& c) { return c.lastQuality; });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GENTEMPLATE(std::int32_t h, const std::uint8_t* const* templates,
                                                             std::int32_t count, std::uint8_t* out) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    // count must lie in 1..fps::kMaxViews. Each pointer is then read as a template using its
    // header's length (-1 as the available size).
    if (templates == nullptr || out == nullptr || count < 1 || count > fps::kMaxViews) return c.fail(kErrArgument);
    std::vector<fps::Print> samples;
    // The registration quality is the lowest of the samples: 70, 55 and 82 give 55.
    int quality = 100;
    for (int i = 0; i < count; ++i) {
      fps::TemplateContent content;
      if (templates[i] == nullptr || !fps::readTemplate(templates[i], -1, content)) return c.fail(kErrBadTemplate);
      quality = std::min<int>(quality, content.quality);
      samples.push_back(content.views.front());  // a sample's own impression
    }
    // Every sample must match the most central one as a verification would.
    std::vector<int> order;
    // A negative answer fails the whole call with kErrNoMatch. Otherwise order lists the sample
    // indices in the order the views are written.
    if (fps::orderEnrollment(samples, c.threshold, c.work, order) < 0) return c.fail(kErrNoMatch);
    std::vector<fps::Print> views;
    for (int i : order) views.push_back(samples[std::size_t(i)]);
    // The header is zeroed first, so a failed write leaves no valid-looking template in out.
    std::fill(out, out + fps::kHeaderSize, 0);
    const int length =
        fps::writeTemplate(views.data(), static_cast<int>(views.size()), fps::kRegistrationTemplate, quality, out);
    if (length == 0) return c.fail(kErrBadTemplate);
    c.lastError = kErrNone;
    return length;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_VERIFY(std::int32_t h, const std::uint8_t* a,
                                                        const std::uint8_t* b) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (a == nullptr || b == nullptr) return c.fail(kErrArgument);
    fps::PreparedTemplate pa, pb;
    // Both templates are decoded using their headers' lengths. If either fails, the answer is
    // kErrBadTemplate.
    if (!prepare(a, -1, pa) || !prepare(b, -1, pb)) return c.fail(kErrBadTemplate);
    const std::int32_t s = fps::matchTemplates(pa, pb, c.work);
    c.lastError = kErrNone;
    // Below the threshold the answer is 0. At or above it, the answer is the score raised to at
    // least 1, so a match never reads as 0. With threshold 30, score 42 gives 42 and score 29
    // gives 0.
    return s >= c.threshold ? std::max(s, 1) : 0;
  });
}

namespace {
// Shared by TAMSEK_DB_ADD and TAMSEK_DB_ADDEX. replace decides whether an id already in the cache
// may be overwritten.
std::int32_t addToCache(std::int32_t h, std::int32_t id, std::int32_t length, const std::uint8_t* templ,
                        bool replace) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    // Ids start at 1, because 0 is what TAMSEK_IDENTIFYTEMP answers when nothing matches.
    if (id <= 0 || templ == nullptr) return c.fail(kErrArgument);
    const int total = fps::templateLength(templ);
    fps::PreparedTemplate prepared;
    // length is the host's byte count. It must cover the header's total, and decoding is bounded
    // by it. Only the total is kept: a 1024-byte buffer holding a 510-byte template stores 510
    // bytes.
    if (total == 0 || length < total || !prepare(templ, length, prepared)) return c.fail(kErrBadTemplate);
    if (!replace && c.cache.contains(id)) return c.fail(kErrExists);
    // The cap applies only to new ids, so replacing an existing id still works when the cache is
    // full.
    if (!c.cache.contains(id) && c.cache.size() >= static_cast<std::size_t>(kMaxCacheEntries)) {
      return c.fail(kErrMemory);
    }
    c.cache.put(id, std::vector<std::uint8_t>(templ, templ + total), std::move(prepared));
    c.lastError = kErrNone;
    return kErrNone;
  });
}
}  // namespace

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_ADD(std::int32_t h, std::int32_t id, std::int32_t length,
                                                        const std::uint8_t* templ) {
  return addToCache(h, id, length, templ, false);
}

// Same as TAMSEK_DB_ADD, except that an id already present is replaced.
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_ADDEX(std::int32_t h, std::int32_t id, std::int32_t length,
                                                          const std::uint8_t* templ) {
  return addToCache(h, id, length, templ, true);
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_DEL(std::int32_t h, std::int32_t id) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    // Deleting an id that is not in the cache answers kErrNotFound.
    if (!c.cache.erase(id)) return c.fail(kErrNotFound);
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_GET_TEMPLATE(std::int32_t h, std::int32_t id,
                                                                 std::uint8_t* out) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (out == nullptr) return c.fail(kErrArgument);
    const fps::Gallery::Entry* e = c.cache.find(id);
    if (e == nullptr) return c.fail(kErrNotFound);
    // Copies exactly the bytes that addToCache stored, which is the header length it accepted, and
    // returns that count.
    std::copy(e->bytes.begin(), e->bytes.end(), out);
    c.lastError = kErrNone;
    return static_cast<std::int32_t>(e->bytes.size());
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_CLEAR(std::int32_t h) {
  return withContext(h, [](AlgContext& c) {
    c.cache.clear();
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_CLEAREX(std::int32_t h) {
  // Same as TAMSEK_DB_CLEAR: every cached template is dropped.
  return withContext(h, [](AlgContext& c) {
    c.cache.clear();
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_IDENTIFYTEMP(std::int32_t h, const std::uint8_t* templ,
                                                              std::int32_t* processed, std::int32_t* scoreOut) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    // Both outputs are zeroed first, so they read 0 whenever the call fails.
    if (processed) *processed = 0;
    if (scoreOut) *scoreOut = 0;
    if (templ == nullptr) return c.fail(kErrArgument);
    fps::PreparedTemplate probe;
    if (!prepare(templ, -1, probe)) return c.fail(kErrBadTemplate);
    // The search uses the handle's threshold and rotation limit and is spread over workerThreads()
    // threads. found.id is 0 when no entry reached the threshold.
    const fps::Identification found = c.cache.identify(probe, c.threshold, workerThreads(), c.work.maxTurn);
    if (processed) *processed = found.processed;
    if (scoreOut) *scoreOut = found.score;
    c.lastError = kErrNone;
    return found.id;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GETLASTERROR(std::int32_t h) {
  // A successful call resets the last error to kErrNone. A call answering kErrNoContext leaves it
  // untouched.
  return withContext(h, [](AlgContext& c) { return c.lastError; });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_SET_PARAMETER(std::int32_t h, std::int32_t code,
                                                               std::int32_t value) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    switch (code) {
      case kParamRotation:
        if (value < 0 || value > 180) return c.fail(kErrBadValue);
        c.rotation = value;
        // 180 allows any turn. Below 180 the limit is (value + 30) * 2 / 3, capped at kAnyTurn: 90
        // gives 80 and 0 gives 20.
        c.work.maxTurn = value >= 180 ? fps::kAnyTurn : std::min(fps::kAnyTurn, (value + 30) * 2 / 3);
        return c.lastError = kErrNone;
      // The cache count can be read but not set.
      case sensor::kAlgorithmParamCacheCount: return c.fail(kErrReadOnly);
      default: return c.fail(kErrUnknownParameter);
    }
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GET_PARAMETER(std::int32_t h, std::int32_t code,
                                                               std::int32_t* value) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (value == nullptr) return c.fail(kErrArgument);
    switch (code) {
      case kParamRotation: *value = c.rotation; break;
      // Parameter 5003 reports the current number of cached templates.
      case sensor::kAlgorithmParamCacheCount: *value = static_cast<std::int32_t>(c.cache.size()); break;
      default: return c.fail(kErrUnknownParameter);
    }
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_MATCHINGPARAM(std::int32_t h, std::int32_t mode,
                                                               std::int32_t value) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    // Only mode 0 is known. Its value must be at least 1, and no upper bound is checked.
    if (mode != 0) return c.fail(kErrUnknownParameter);
    if (value < 1) return c.fail(kErrBadValue);
    c.threshold = value;
    return c.lastError = kErrNone;
  });
}

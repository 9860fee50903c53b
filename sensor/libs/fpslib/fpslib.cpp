// fpslib: the second-generation algorithm library. Extraction, merging and
// matching are this project's own algorithm; the library adds its own template
// format (fps_template.h), an image quality measure (quality.h) and a
// template cache with 1:N identification per context.
//
// Parameters: 4 = the largest rotation in degrees (0..180) between two
// impressions that matching looks for (the engine sets 180: any rotation);
// 5003 = number of templates in the cache (read only). TAMSEK_MATCHINGPARAM
// mode 0 sets the matching threshold: a comparison matches when the matcher's
// calibrated score reaches it (default 30, the engine's default threshold).
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/context.h"
#include "extract/extract.h"
#include "core/image.h"
#include "match/entry_points.h"
#include "core/feature_set.h"
#include "sensor/algorithm_api.h"
#include "sensor/libs/export_guard.h"
#include "sensor/libs/fpslib/fps_template.h"
#include "sensor/libs/fpslib/quality.h"

namespace {

using namespace tamsek;

// Library error codes (TAMSEK_GETLASTERROR and negative results).
constexpr std::int32_t kErrNone = 0;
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

constexpr std::int32_t kParamRotation = 4;
constexpr std::int32_t kDefaultThreshold = 30;
constexpr int kMaxCacheEntries = 100000;

using FeaturePtr = std::unique_ptr<FeatureSet>;

FeaturePtr newFeatureSet() {
  FeaturePtr f(new (std::nothrow) FeatureSet);
  if (f) clearFeatureSet(*f);
  return f;
}

struct AlgContext {
  std::mutex mutex;
  Context* ctx = nullptr;
  int width = 0, height = 0;
  std::int32_t lastQuality = 0;
  std::int32_t lastError = kErrNone;
  std::int32_t threshold = kDefaultThreshold;
  std::int32_t rotation = 180;
  std::map<std::int32_t, std::vector<std::uint8_t>> cache;  // id -> template
  ~AlgContext() { freeContext(ctx); }

  std::int32_t fail(std::int32_t code) {
    lastError = code;
    return code;
  }
};

struct Contexts {
  std::mutex mutex;
  std::map<std::int32_t, std::shared_ptr<AlgContext>> byHandle;
  std::int32_t next = 1;
};

Contexts& contexts() {
  static Contexts instance;
  return instance;
}

std::shared_ptr<AlgContext> find(std::int32_t h) {
  Contexts& c = contexts();
  std::lock_guard lock(c.mutex);
  auto it = c.byHandle.find(h);
  return it == c.byHandle.end() ? nullptr : it->second;
}

// Runs `body` on the context `h` under its lock; nothing escapes to the host.
template <typename Body>
std::int32_t withContext(std::int32_t h, Body&& body) noexcept {
  std::shared_ptr<AlgContext> context = find(h);
  if (!context) return kErrNoContext;
  std::lock_guard lock(context->mutex);
  return tamsek::sensor::guardedExport(
      [&](tamsek::sensor::ExportFailure why) {
        return context->fail(why == tamsek::sensor::ExportFailure::kOutOfMemory ? kErrMemory : kErrArgument);
      },
      [&] { return body(*context); });
}

std::int32_t score(AlgContext& c, const FeatureSet& a, const FeatureSet& b) {
  return verifyScore(&a, &b, c.ctx);
}

}  // namespace

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_INIT_SIMPLE(std::int32_t, std::int32_t width, std::int32_t height,
                                                             void*) {
  return tamsek::sensor::guardedExport(0, [&]() -> std::int32_t {  // no handle when anything fails
    if (width < kMinImageSide || height < kMinImageSide || width > kMaxImageSide || height > kMaxImageSide) return 0;
    auto context = std::make_shared<AlgContext>();
    context->ctx = createContext();
    if (context->ctx == nullptr) return 0;
    context->width = width;
    context->height = height;
    Contexts& c = contexts();
    std::lock_guard lock(c.mutex);
    std::int32_t h = c.next;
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
    if (it == c.byHandle.end()) return kErrNoContext;
    context = std::move(it->second);
    c.byHandle.erase(it);
  }
  std::lock_guard lock(context->mutex);  // a call still running on it finishes first
  return kErrNone;
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_EXTRACT(std::int32_t h, const std::uint8_t* image,
                                                         std::uint8_t* out, std::int32_t flag) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (image == nullptr || out == nullptr) return c.fail(kErrArgument);
    std::fill(out, out + fps::kHeaderSize, 0);  // no template unless one is written
    c.lastQuality = fps::imageQuality(c.width, c.height, image, c.ctx->blockContrastFloor);
    ImageBuffer rows(c.width, c.height);
    FeaturePtr features = newFeatureSet();
    if (!rows || !features) return c.fail(kErrMemory);
    for (int y = 0; y < c.height; ++y) std::copy(image + y * c.width, image + (y + 1) * c.width, rows[y]);
    int r = extract(c.width, c.height, rows.rows(), 500, features.get(), c.ctx);
    if (r != kOk && r != kPoorImage) return c.fail(r == kOutOfMemory ? kErrMemory : kErrExtraction);
    if (features->minutiaCount == 0) return c.fail(kErrExtraction);
    (void)flag;  // samples for enrollment and for matching are written alike
    int length = fps::writeTemplate(*features, fps::kSampleTemplate, c.lastQuality, out);
    if (length == 0) return c.fail(kErrExtraction);
    c.lastError = kErrNone;
    return length;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GETLASTQUALITY(std::int32_t h) {
  return withContext(h, [](AlgContext& c) { return c.lastQuality; });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GENTEMPLATE(std::int32_t h, const std::uint8_t* const* templates,
                                                             std::int32_t count, std::uint8_t* out) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (templates == nullptr || out == nullptr || count < 1 || count > 3) return c.fail(kErrArgument);
    std::vector<FeaturePtr> samples;
    int quality = 100;
    for (int i = 0; i < count; ++i) {
      FeaturePtr f = newFeatureSet();
      if (!f) return c.fail(kErrMemory);
      if (templates[i] == nullptr || !fps::readTemplate(templates[i], *f)) return c.fail(kErrBadTemplate);
      quality = std::min<int>(quality, templates[i][6]);
      samples.push_back(std::move(f));
    }
    FeaturePtr merged = newFeatureSet();
    if (!merged) return c.fail(kErrMemory);
    if (count == 1) {
      // One sample: it must match itself as well as an enrollment demands.
      if (score(c, *samples[0], *samples[0]) < c.ctx->enrollThreshold) return c.fail(kErrNoMatch);
      copyFeatureSet(*merged, *samples[0]);
      merged->density = samples[0]->density;
    } else {
      // The merge takes three samples; with two the last one stands in twice.
      const FeatureSet* three[3] = {samples[0].get(), samples[1].get(), samples[count - 1].get()};
      int r = mergeEnrollment(3, three, merged.get(), c.ctx);
      if (r < 0) return c.fail(r == kOutOfMemory ? kErrMemory : kErrNoMatch);
    }
    std::fill(out, out + fps::kHeaderSize, 0);
    int length = fps::writeTemplate(*merged, fps::kRegistrationTemplate, quality, out);
    if (length == 0) return c.fail(kErrBadTemplate);
    c.lastError = kErrNone;
    return length;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_VERIFY(std::int32_t h, const std::uint8_t* a,
                                                        const std::uint8_t* b) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (a == nullptr || b == nullptr) return c.fail(kErrArgument);
    FeaturePtr fa = newFeatureSet(), fb = newFeatureSet();
    if (!fa || !fb) return c.fail(kErrMemory);
    if (!fps::readTemplate(a, *fa) || !fps::readTemplate(b, *fb)) return c.fail(kErrBadTemplate);
    std::int32_t s = score(c, *fa, *fb);
    c.lastError = kErrNone;
    return s >= c.threshold ? std::max(s, 1) : 0;
  });
}

namespace {
std::int32_t addToCache(std::int32_t h, std::int32_t id, std::int32_t length, const std::uint8_t* templ,
                        bool replace) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (id <= 0 || templ == nullptr) return c.fail(kErrArgument);
    const int total = fps::templateLength(templ);
    FeaturePtr f = newFeatureSet();
    if (!f) return c.fail(kErrMemory);
    if (total == 0 || length < total || !fps::readTemplate(templ, *f)) return c.fail(kErrBadTemplate);
    if (!replace && c.cache.count(id) != 0) return c.fail(kErrExists);
    if (c.cache.count(id) == 0 && c.cache.size() >= static_cast<std::size_t>(kMaxCacheEntries)) {
      return c.fail(kErrMemory);
    }
    c.cache[id].assign(templ, templ + total);
    c.lastError = kErrNone;
    return kErrNone;
  });
}
}  // namespace

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_ADD(std::int32_t h, std::int32_t id, std::int32_t length,
                                                        const std::uint8_t* templ) {
  return addToCache(h, id, length, templ, false);
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_ADDEX(std::int32_t h, std::int32_t id, std::int32_t length,
                                                          const std::uint8_t* templ) {
  return addToCache(h, id, length, templ, true);
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_DEL(std::int32_t h, std::int32_t id) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (c.cache.erase(id) == 0) return c.fail(kErrNotFound);
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_GET_TEMPLATE(std::int32_t h, std::int32_t id,
                                                                 std::uint8_t* out) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (out == nullptr) return c.fail(kErrArgument);
    auto it = c.cache.find(id);
    if (it == c.cache.end()) return c.fail(kErrNotFound);
    std::copy(it->second.begin(), it->second.end(), out);
    c.lastError = kErrNone;
    return static_cast<std::int32_t>(it->second.size());
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_CLEAR(std::int32_t h) {
  return withContext(h, [](AlgContext& c) {
    c.cache.clear();
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_DB_CLEAREX(std::int32_t h) {
  return withContext(h, [](AlgContext& c) {
    std::map<std::int32_t, std::vector<std::uint8_t>>().swap(c.cache);
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_IDENTIFYTEMP(std::int32_t h, const std::uint8_t* templ,
                                                              std::int32_t* processed, std::int32_t* scoreOut) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (processed) *processed = 0;
    if (scoreOut) *scoreOut = 0;
    if (templ == nullptr) return c.fail(kErrArgument);
    FeaturePtr probe = newFeatureSet(), candidate = newFeatureSet();
    if (!probe || !candidate) return c.fail(kErrMemory);
    if (!fps::readTemplate(templ, *probe)) return c.fail(kErrBadTemplate);
    int r = beginIdentify(probe.get(), c.ctx);
    if (r != kOk) {
      endIdentify(c.ctx);
      return c.fail(r == kOutOfMemory ? kErrMemory : kErrArgument);
    }
    std::int32_t bestId = 0, bestScore = 0, seen = 0;
    for (const auto& [id, bytes] : c.cache) {
      if (!fps::readTemplate(bytes.data(), *candidate)) continue;
      MatchResult result{};
      identifyCandidate(candidate.get(), &result, c.ctx);
      ++seen;
      if (result.score > bestScore) {
        bestScore = result.score;
        bestId = id;
      }
    }
    endIdentify(c.ctx);
    if (processed) *processed = seen;
    c.lastError = kErrNone;
    if (bestScore < c.threshold) return 0;
    if (scoreOut) *scoreOut = bestScore;
    return bestId;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_GETLASTERROR(std::int32_t h) {
  return withContext(h, [](AlgContext& c) { return c.lastError; });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_SET_PARAMETER(std::int32_t h, std::int32_t code,
                                                               std::int32_t value) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    switch (code) {
      case kParamRotation:
        if (value < 0 || value > 180) return c.fail(kErrBadValue);
        c.rotation = value;
        setParameter(201, value * 2 / 3, c.ctx);  // the matcher counts in 1.5-degree steps
        return c.lastError = kErrNone;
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
      case sensor::kAlgorithmParamCacheCount: *value = static_cast<std::int32_t>(c.cache.size()); break;
      default: return c.fail(kErrUnknownParameter);
    }
    return c.lastError = kErrNone;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL TAMSEK_MATCHINGPARAM(std::int32_t h, std::int32_t mode,
                                                               std::int32_t value) {
  return withContext(h, [&](AlgContext& c) -> std::int32_t {
    if (mode != 0) return c.fail(kErrUnknownParameter);
    if (value < 1) return c.fail(kErrBadValue);
    c.threshold = value;
    return c.lastError = kErrNone;
  });
}

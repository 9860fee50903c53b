// Interface of the second-generation algorithm library (fpslib). Contexts are
// 32-bit handles; templates are opaque byte strings whose length is the
// big-endian 16-bit value in their bytes 8-9.
#pragma once

#include <cstdint>

#include "sensor/callconv.h"

namespace tamsek::sensor {

inline constexpr std::int32_t kAlgorithmTemplateBuffer = 1024;  // room a caller gives for one template
inline constexpr std::int32_t kAlgorithmParamSecurity = 4;      // set to 180 after initialisation
inline constexpr std::int32_t kAlgorithmParamCacheCount = 5003; // number of templates in the cache

// Length of a second-generation template, from its bytes 8-9 (big-endian).
inline std::int32_t algorithmTemplateLength(const std::uint8_t* t) {
  return t == nullptr ? 0 : (static_cast<std::int32_t>(t[8]) << 8) | t[9];
}

// h = TAMSEK_INIT_SIMPLE(0, image width, image height, null); 0 when it fails.
using AlgInitSimpleFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t flags, std::int32_t width, std::int32_t height,
                                                      void* reserved);
using AlgCloseFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h);
// image: width x height grey bytes; out: kAlgorithmTemplateBuffer bytes; flag
// non-zero while enrolling. Returns the template length, or a negative error.
using AlgExtractFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, const std::uint8_t* image, std::uint8_t* out,
                                                   std::int32_t flag);
// Registration template from `count` enrollment templates; returns its length
// (> 0) or a negative error.
using AlgGenTemplateFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, const std::uint8_t* const* templates,
                                                       std::int32_t count, std::uint8_t* out);
using AlgGetLastQualityFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h);
// Copies the cached template `id` into out (kAlgorithmTemplateBuffer bytes);
// returns its length, or a negative error.
using AlgDbGetTemplateFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, std::int32_t id, std::uint8_t* out);
// Adds a template under id (> 0); ADD refuses an id already present, ADDEX replaces it.
using AlgDbAddFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, std::int32_t id, std::int32_t length,
                                                 const std::uint8_t* templ);
using AlgDbDelFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, std::int32_t id);
// 1:N search of the cache: returns the best id at or above the threshold (0
// when none); processed receives the number of templates compared, score the
// best score.
using AlgIdentifyFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, const std::uint8_t* templ,
                                                    std::int32_t* processed, std::int32_t* score);
using AlgDbClearFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h);
// Returns the score (> 0) when both templates are of the same finger, 0 when
// not, a negative error for bad templates.
using AlgVerifyFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, const std::uint8_t* a, const std::uint8_t* b);
using AlgGetLastErrorFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h);
using AlgSetParameterFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, std::int32_t code, std::int32_t value);
using AlgGetParameterFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, std::int32_t code, std::int32_t* value);
// mode 0: matching threshold (score scale of TAMSEK_VERIFY).
using AlgMatchingParamFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t h, std::int32_t mode, std::int32_t value);

}  // namespace tamsek::sensor

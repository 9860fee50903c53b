// Control functions of the virtual sensor library, beside its twelve capture
// functions: they stand in for a finger on the sensor. Tests and demos bind
// them by name like the capture functions. Sensors are named by their index
// (as for sensorOpen); the sensor must be open.
#pragma once

#include <cstdint>

#include "sensor/callconv.h"

namespace tamsek::vxfp {
// Results: 0 done; -1 library not initialised or no such sensor; -2 bad image
// (missing, unreadable or empty); -3 sensor not open.
using PlaceFingerFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t index, const char* imageFile);
using PlaceFingerImageFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t index, const std::uint8_t* pixels,
                                                         std::int32_t width, std::int32_t height);
using LiftFingerFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t index);
// How often sensorSetParameter was called with `code` since the sensor was opened.
using SetParameterCountFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t index, std::int32_t code);
// The reason of the last failed initialisation or image load (text up to
// `length` - 1 characters, zero-terminated); returns its full length.
using LastErrorFn = std::int32_t(TAMSEK_STDCALL*)(char* buffer, std::int32_t length);
}  // namespace tamsek::vxfp

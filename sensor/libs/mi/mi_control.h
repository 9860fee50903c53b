// Control functions of the card-reader simulation, beside its eight reader
// functions: tests bind them by name to see the LED and buzzer calls and to
// take the card away.
#pragma once

#include <cstdint>

#include "sensor/callconv.h"

namespace tamsek::mi {
inline constexpr std::int32_t kRecordLed = 1;
inline constexpr std::int32_t kRecordBuzzer = 2;
// Reloads the configuration, clears the records and puts the card back (not halted).
using ResetFn = std::int32_t(TAMSEK_STDCALL*)();
// Number of LED and buzzer calls recorded since the last reset.
using RecordCountFn = std::int32_t(TAMSEK_STDCALL*)();
// Record `index` (0 = oldest): kind (kRecordLed, kRecordBuzzer), time and count
// as passed. 0, or -1 for an index out of range.
using RecordFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t index, std::int32_t* kind, std::int32_t* time,
                                               std::int32_t* count);
// Puts the card on the reader (1) or takes it away (0).
using SetCardPresentFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t present);
}  // namespace tamsek::mi

// Interface of the sensor capture library (vxfpCap): its twelve functions, the
// callback block it receives and the codes it understands.
#pragma once

#include <cstdint>

#include "sensor/callconv.h"

namespace tamsek::sensor {

// Parameter codes.
inline constexpr std::int32_t kParamImageWidth = 1;
inline constexpr std::int32_t kParamImageHeight = 2;
inline constexpr std::int32_t kParamBuzzer = 102;         // auxiliary devices: 1 on, 0 off
inline constexpr std::int32_t kParamLight = 103;
inline constexpr std::int32_t kParamSecondLight = 104;
inline constexpr std::int32_t kParamUsbIds = 1015;        // product id << 16 | vendor id
inline constexpr std::int32_t kParamAuxDevices = 1016;
inline constexpr std::int32_t kParamVendor = 1101;        // text parameters (sensorGetParameterEx)
inline constexpr std::int32_t kParamProduct = 1102;
inline constexpr std::int32_t kParamSerial = 1103;
inline constexpr std::int32_t kParamFakeDetection = 2002; // fake-finger detection switch
inline constexpr std::int32_t kParamLiveness = 2004;      // live finger when the low 5 bits are all set

// Statuses the library hands to the status callback.
inline constexpr std::int32_t kStatusIdle = 0;  // nothing new; asks whether capture goes on
inline constexpr std::int32_t kStatusImage = 1;
inline constexpr std::int32_t kStatusTouching = 2;
inline constexpr std::int32_t kStatusLeaving = 3;

// Callbacks (user data: the address the host gave to sensorCallbackLink).
// Status: returns 0 to stop capture, 1 to go on.
using StatusCallback = std::int32_t(TAMSEK_STDCALL*)(std::int32_t* status, void* user);
// Buffer: where the library writes images (value is ignored).
using BufferCallback = std::uint8_t*(TAMSEK_STDCALL*)(std::int32_t value, void* user);
// Third callback: returns 0.
using ThirdCallback = std::int32_t(TAMSEK_STDCALL*)();

// Callback block: nine consecutive words on 32-bit Windows (three callbacks,
// then the image width and height, 0, 256, 2000, 0). The library reads the
// image size of the buffer from it, 256 as the number of grey levels and 2000
// as the longest time in milliseconds it lets pass without asking the status
// callback whether capture goes on.
struct CallbackBlock {
  StatusCallback status;
  BufferCallback buffer;
  ThirdCallback third;
  std::int32_t width;
  std::int32_t height;
  std::int32_t reserved1;   // 0
  std::int32_t greyLevels;  // 256
  std::int32_t probeMs;     // 2000
  std::int32_t reserved2;   // 0
};
static_assert(sizeof(void*) != 4 || sizeof(CallbackBlock) == 36, "nine 32-bit words on 32-bit systems");

// The twelve functions, in the order the host binds them.
using SensorInitExFn = std::int32_t(TAMSEK_STDCALL*)();
using SensorFreeExFn = std::int32_t(TAMSEK_STDCALL*)();
using SensorOpenFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t index);
using SensorCloseFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle);
using SensorGetCountFn = std::int32_t(TAMSEK_STDCALL*)();
using SensorGetParameterFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle, std::int32_t code);
using SensorSetParameterFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle, std::int32_t code, std::int32_t value);
using SensorCaptureFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle, std::uint8_t* buffer, std::int32_t size);
using SensorGetStatusFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle);
using SensorCallbackLinkFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle, CallbackBlock* block, void* user);
using SensorGetParameterExFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle, std::int32_t code, char* buffer,
                                                             std::int32_t length);
using SensorSetParameterExFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t handle, std::int32_t code,
                                                             const char* buffer, std::int32_t length);

}  // namespace tamsek::sensor

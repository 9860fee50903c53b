// The card-reader library as the engine binds it.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/library.h"
#include "sensor/card_reader_api.h"

namespace tamsek::sensor {

inline constexpr const char* kCardReaderLibraryName = "mi";

struct CardReaderLibrary {
  CardPCDReadFn API_PCDRead = nullptr;
  CardPCDWriteFn API_PCDWrite = nullptr;
  CardGetSnrFn GET_SNR = nullptr;
  CardGetSerNumFn API_GetSerNum = nullptr;
  CardSetSerNumFn API_SetSerNum = nullptr;
  CardGetVersionNumFn GetVersionNum = nullptr;
  CardControlFn API_ControlLED = nullptr;
  CardControlFn API_ControlBuzzer = nullptr;
  std::unique_ptr<platform::Library> module;

  // Loads `folder`/mi and binds the eight functions; a function the library
  // does not export stays none (the member that needs it then fails). None
  // when the library is missing.
  static std::unique_ptr<CardReaderLibrary> load(const std::filesystem::path& folder);
};

// The engine's mapping of a library result onto a member result and the status
// byte: 0 -> true; 1 -> false, and a status byte of 0 becomes 1; any other
// result -> false with the status byte set to the result's low byte.
bool mapCardResult(std::int32_t result, std::uint8_t* statusByte);

}  // namespace tamsek::sensor

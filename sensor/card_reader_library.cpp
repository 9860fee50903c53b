/*
 * Loads the card-reader library with whichever of its eight functions it exports. Also maps a
 * library result onto a member result and a status byte.
 */
#include "sensor/card_reader_library.h"

namespace tamsek::sensor {

std::unique_ptr<CardReaderLibrary> CardReaderLibrary::load(const std::filesystem::path& folder) {
  auto library = std::make_unique<CardReaderLibrary>();
  library->module = platform::Library::load(folder, kCardReaderLibraryName);
  // Missing functions do not fail the load; only a missing module does.
  if (!library->module) return nullptr;
  const platform::Library& m = *library->module;
  CardReaderLibrary& l = *library;
  m.bind("API_PCDRead", l.API_PCDRead);
  m.bind("API_PCDWrite", l.API_PCDWrite);
  m.bind("GET_SNR", l.GET_SNR);
  m.bind("API_GetSerNum", l.API_GetSerNum);
  m.bind("API_SetSerNum", l.API_SetSerNum);
  m.bind("GetVersionNum", l.GetVersionNum);
  m.bind("API_ControlLED", l.API_ControlLED);
  m.bind("API_ControlBuzzer", l.API_ControlBuzzer);
  return library;
}

// Example: result 0x84, or 0x184, sets the status byte to 0x84. Result 1 turns a status byte of 0
// into 1 and leaves a non-zero one as the library wrote it, so a failure never reads as success.
bool mapCardResult(std::int32_t result, std::uint8_t* statusByte) {
  if (result == 0) return true;
  if (statusByte != nullptr) {
    if (result == 1) {
      if (*statusByte == 0) *statusByte = 1;
    } else {
      *statusByte = static_cast<std::uint8_t>(result & 0xFF);
    }
  }
  return false;
}

}  // namespace tamsek::sensor

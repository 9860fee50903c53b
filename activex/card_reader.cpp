/*
 * Forwards the control's card-reader members to a library loaded on first use, and switches lights
 * or beeper for ControlSensor. cardBufferSizes gives the fixed size the library uses for each byte
 * parameter. call copies the caller's bytes into buffers of exactly those sizes, calls the library
 * function, and decides success with mapCardResult. It then copies the buffers back no further
 * than the caller's capacity. One CardReader loads its library at most once. controlSensor signals
 * through the reader built into products 2313 and 2085, and sets a sensor parameter for any other
 * product.
 */
#include "activex/card_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sensor/uru_manager.h"

namespace tamsek::activex {
namespace {

// Products whose lights and beeper belong to the card reader built into them.
constexpr std::uint16_t kReaderProducts[] = {2313, 2085};
// ControlSensor codes and the sensor parameters they switch.
constexpr std::int32_t kCodeBeep = 11, kCodeLed = 12, kCodeBeepAlt = 13;
constexpr std::int32_t kParamFirst = 102;  // 102, 103, 104 for codes 11, 12, 13
// One short signal: 100 x 10 ms, once.
constexpr std::uint8_t kSignalTime = 100, kSignalCount = 1;

// What the library reads and writes through each byte pointer (see
// card_reader_api.h): status bytes, serial numbers, the version text, the
// 6-byte key and up to kCardMaxBlocksPerCall blocks.
constexpr std::size_t kStatus = 1;
constexpr std::size_t kCardSerial = 4;
constexpr std::size_t kReaderSerial = 8;
// Nine bytes: room for one status byte and an eight-byte reader serial, the size given to
// GetSerNum's single buffer.
constexpr std::size_t kSerialReply = 1 + kReaderSerial;
constexpr std::size_t kVersionText = 16;
constexpr std::size_t kKey = 6;
// The most blocks one read or write can move, each kCardBlockSize bytes; the block buffer is this
// size whatever blkNum asks for.
constexpr std::size_t kBlocks =
    static_cast<std::size_t>(sensor::kCardMaxBlocksPerCall) * sensor::kCardBlockSize;

// The library's buffer with the caller's bytes in it.
template <std::size_t N>
struct Staged {
  // Value-initialised to zero, so any byte the caller did not supply reaches the library as 0; for
  // example a one-byte VersionNum leaves 15 of the 16 bytes zero.
  std::array<std::uint8_t, N> bytes{};
  explicit Staged(const Bytes& caller) {
    // Copies at most N bytes and no more than the caller's capacity; a null caller pointer leaves
    // the whole buffer zero.
    if (caller.data) std::memcpy(bytes.data(), caller.data, std::min(N, caller.capacity));
  }
  void copyBack(const Bytes& caller) const {
    // Writes back at most the caller's capacity, so a script passing one byte by reference
    // receives only byte 0 of the library's reply.
    if (caller.data) std::memcpy(caller.data, bytes.data(), std::min(N, caller.capacity));
  }
};

}  // namespace

CardBufferSizes cardBufferSizes(CardMember member) {
  switch (member) {
    case CardMember::kGetSnr:
      return {kStatus, kCardSerial};
    case CardMember::kGetSerNum:
      return {kSerialReply, 0};
    case CardMember::kSetSerNum:
      return {kReaderSerial, kStatus};
    case CardMember::kGetVersionNum:
      return {kVersionText, 0};
    case CardMember::kPcdRead:
    case CardMember::kPcdWrite:
      return {kKey, kBlocks};
  }
  // Reached only by a value outside the enumerators, which is treated as a member with no buffers.
  return {0, 0};
}

CardReader::CardReader(std::filesystem::path folder) : folder_(std::move(folder)) {}
CardReader::~CardReader() = default;

sensor::CardReaderLibrary* CardReader::library() {
  // tried_ is set before the load, so a folder without the library is searched once and later
  // calls get null straight away.
  if (!tried_) {
    tried_ = true;
    library_ = sensor::CardReaderLibrary::load(folder_);
  }
  return library_.get();
}

bool CardReader::call(CardMember member, std::int32_t commHandle, std::int32_t deviceAddress,
                      std::uint8_t mode, std::uint8_t a, std::uint8_t b, Bytes first, Bytes second) {
  sensor::CardReaderLibrary* l = library();
  switch (member) {
    case CardMember::kGetSnr: {
      Staged<kStatus> snr(first);
      Staged<kCardSerial> value(second);
      // A missing library or function answers false before any call, and the caller's bytes stay
      // untouched because copyBack is never reached.
      if (!l || !l->GET_SNR) return false;
      const std::int32_t r = l->GET_SNR(commHandle, deviceAddress, mode, a, snr.bytes.data(), value.bytes.data());
      const bool ok = sensor::mapCardResult(r, snr.bytes.data());
      snr.copyBack(first);
      value.copyBack(second);
      return ok;
    }
    case CardMember::kGetSerNum: {
      Staged<kSerialReply> buffer(first);
      if (!l || !l->API_GetSerNum) return false;
      const bool ok = sensor::mapCardResult(l->API_GetSerNum(commHandle, deviceAddress, buffer.bytes.data()),
                                            buffer.bytes.data());
      buffer.copyBack(first);
      return ok;
    }
    case CardMember::kSetSerNum: {
      // newValue is input only: it is staged but never copied back, unlike buffer.
      Staged<kReaderSerial> newValue(first);
      Staged<kStatus> buffer(second);
      if (!l || !l->API_SetSerNum) return false;
      const bool ok = sensor::mapCardResult(
          l->API_SetSerNum(commHandle, deviceAddress, newValue.bytes.data(), buffer.bytes.data()),
          buffer.bytes.data());
      buffer.copyBack(second);
      return ok;
    }
    case CardMember::kGetVersionNum: {
      Staged<kVersionText> version(first);
      if (!l || !l->GetVersionNum) return false;
      const bool ok = sensor::mapCardResult(l->GetVersionNum(commHandle, deviceAddress, version.bytes.data()),
                                            version.bytes.data());
      version.copyBack(first);
      return ok;
    }
    case CardMember::kPcdRead:
    case CardMember::kPcdWrite: {
      Staged<kKey> key(first);
      Staged<kBlocks> buffer(second);
      // Without a library fn stays null, and the next line turns that into false.
      const auto fn = member == CardMember::kPcdRead ? (l ? l->API_PCDRead : nullptr)
                                                      : (l ? l->API_PCDWrite : nullptr);
      if (!fn) return false;
      const std::int32_t r =
          fn(commHandle, deviceAddress, mode, a, b, key.bytes.data(), buffer.bytes.data());
      const bool ok = sensor::mapCardResult(r, buffer.bytes.data());
      // Both parameters are copied back after the call, the key as well as the blocks.
      key.copyBack(first);
      buffer.copyBack(second);
      return ok;
    }
  }
  return false;
}

std::int32_t CardReader::controlSensor(sensor::TURUManager* manager, std::int32_t code, std::int32_t value) {
  // Any other code does nothing and still answers 1.
  if (code != kCodeBeep && code != kCodeLed && code != kCodeBeepAlt) return 1;
  const bool readerTarget =
      manager && std::find(std::begin(kReaderProducts), std::end(kReaderProducts), manager->ProductId) !=
                     std::end(kReaderProducts);
  if (readerTarget) {
    if (value == 0) return 1;  // the reader's signals switch themselves off
    sensor::CardReaderLibrary* l = library();
    if (!l) return 1;
    // Code 12 lights the LED; codes 11 and 13 both sound the buzzer. The function's own return
    // value is not looked at.
    const auto fn = code == kCodeLed ? l->API_ControlLED : l->API_ControlBuzzer;
    if (fn) fn(0, 0, kSignalTime, kSignalCount, scratch_);
    return 1;
  }
  // Example: code 13 with value 5 sets parameter 104 to 1, and code 11 with value 0 sets 102 to 0.
  // A null manager changes nothing.
  if (manager) manager->SetParameter(kParamFirst + (code - kCodeBeep), value != 0 ? 1 : 0);
  return 1;
}

}  // namespace tamsek::activex

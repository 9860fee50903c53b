// Interface of the card-reader library (mi): one reader and the contactless
// (Mifare-type, 1 KB) card on it. Every function answers 0 on success and
// otherwise an error code that is also written to the first byte of its status
// buffer (see card_reader_library.h for the status buffer of each call).
#pragma once

#include <cstdint>

#include "sensor/callconv.h"

namespace tamsek::sensor {

// Results and status bytes.
inline constexpr std::int32_t kCardOk = 0;
inline constexpr std::int32_t kCardFailed = 1;         // bad arguments
inline constexpr std::int32_t kCardNoCard = 0x83;      // no card in the field, or halted
inline constexpr std::int32_t kCardAuthFailed = 0x84;  // wrong key for the sector
inline constexpr std::int32_t kCardBadBlock = 0x85;    // block number outside the card
inline constexpr std::int32_t kCardReadOnly = 0x86;    // block 0 (manufacturer block) cannot be written
inline constexpr std::int32_t kCardIoError = 0x87;     // the card memory could not be read or written

// Request modes of GET_SNR.
inline constexpr std::uint8_t kCardRequestIdle = 0x26;  // cards that are not halted
inline constexpr std::uint8_t kCardRequestAll = 0x52;   // every card, halted ones too
// Key selection of API_PCDRead / API_PCDWrite (mode).
inline constexpr std::uint8_t kCardKeyA = 0x00;
inline constexpr std::uint8_t kCardKeyB = 0x01;

inline constexpr int kCardBlocks = 64;
inline constexpr int kCardBlockSize = 16;
inline constexpr int kCardMaxBlocksPerCall = 4;

// Reads blkNum blocks from blkIndex with the 6-byte key; buffer receives
// blkNum * 16 bytes, key receives the card's 4-byte serial number.
using CardPCDReadFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t commHandle, std::int32_t deviceAddress,
                                                     std::uint8_t mode, std::uint8_t blkIndex, std::uint8_t blkNum,
                                                     std::uint8_t* key, std::uint8_t* buffer);
// Writes blkNum * 16 bytes from buffer; key as above.
using CardPCDWriteFn = CardPCDReadFn;
// Selects the card: snr[0] = 0 and value[0..3] = serial number; RDM_halt 1
// halts the card afterwards (only kCardRequestAll finds it again).
using CardGetSnrFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t commHandle, std::int32_t deviceAddress,
                                                    std::uint8_t mode, std::uint8_t rdmHalt, std::uint8_t* snr,
                                                    std::uint8_t* value);
// Reader serial number: buffer[0] = 0, buffer[1..8] = the 8 bytes.
using CardGetSerNumFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t commHandle, std::int32_t deviceAddress,
                                                       std::uint8_t* buffer);
// Sets the reader serial number from newValue[0..7]; buffer[0] = status.
using CardSetSerNumFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t commHandle, std::int32_t deviceAddress,
                                                       std::uint8_t* newValue, std::uint8_t* buffer);
// Firmware version: a zero-terminated text of at most 16 bytes.
using CardGetVersionNumFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t commHandle, std::int32_t deviceAddress,
                                                           std::uint8_t* versionNum);
// Flashes the LED / sounds the buzzer: `time` in units of 10 ms, `count` times;
// buffer[0] = status.
using CardControlFn = std::int32_t(TAMSEK_STDCALL*)(std::int32_t commHandle, std::int32_t deviceAddress,
                                                     std::uint8_t time, std::uint8_t count, std::uint8_t* buffer);

}  // namespace tamsek::sensor

// mi: simulation of one contactless card reader with one 1 KB card on it.
//
// The card's memory is a 1024-byte file (64 blocks of 16 bytes, sector
// trailers holding key A, access bytes and key B), so what is written survives
// the process. Reads and writes check the key of every sector they touch;
// block 0 (serial number and maker data) cannot be written. LED and buzzer
// calls are recorded for the control functions (mi_control.h) and, when a log
// file is configured, appended to it as lines.
//
// Configuration: the INI file named by the environment variable MI_INI, else
// "mi.ini" beside the library, else defaults:
//   [Reader] Serial=<16 hex digits>  Version=<text, at most 15 characters>
//   [Card]   File=<card memory file>  Present=0|1  Uid=<8 hex digits>
//   [Log]    File=<text file receiving LED and buzzer calls>
// MI_CARD_FILE overrides the card file. Relative paths are taken from the INI
// file's folder (the library's folder without one). A missing card file is
// created as a blank card: transport keys FF FF FF FF FF FF, data blocks zero.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/library.h"
#include "sensor/card_reader_api.h"
#include "sensor/libs/export_guard.h"
#include "sensor/libs/ini/ini_text.h"
#include "sensor/libs/mi/mi_control.h"

namespace {

using namespace tamsek::sensor;
namespace fs = std::filesystem;

// A card file is accepted only at exactly this size, and every block offset below is a block index
// times kCardBlockSize.
constexpr std::size_t kCardBytes = kCardBlocks * kCardBlockSize;
// The configured version must be shorter than this, so that GetVersionNum can copy it with its
// terminator into 16 bytes at most.
constexpr int kVersionBytes = 16;

// One LED or buzzer call: its kind (kRecordLed or kRecordBuzzer) and the time and count it was
// given.
struct Record {
  std::int32_t kind, time, count;
};

// The whole state of the one simulated reader, shared by every exported function and accessed only
// while mutex is held. configured stays false until the first lockReader call loads the INI file.
struct Reader {
  std::mutex mutex;
  bool configured = false;
  std::array<std::uint8_t, 8> serial{0x4D, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::string version = "MI-SIM 1.0";
  fs::path cardFile;
  fs::path logFile;
  std::array<std::uint8_t, 4> uid{0x5A, 0x3C, 0x96, 0x0F};
  bool present = true;
  // Set by a GET_SNR call with rdmHalt nonzero. While set, only idle requests report no card; a
  // request-all call or miSetCardPresent(1) clears it.
  bool halted = false;
  // Holds at most 10000 entries; record drops the oldest one beyond that.
  std::vector<Record> records;
};

// The function-local static is constructed once, on the first call.
Reader& reader() {
  static Reader instance;
  return instance;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Requires exactly 2N hex digits, for example "0A1B2C3D" for N = 4, which gives {0x0A, 0x1B, 0x2C,
// 0x3D}. The result is built in a copy, so on any bad character `out` keeps its previous value.
template <std::size_t N>
bool parseHex(const std::string& text, std::array<std::uint8_t, N>& out) {
  if (text.size() != 2 * N) return false;
  std::array<std::uint8_t, N> v{};
  for (std::size_t i = 0; i < N; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return false;
    }
    v[i] = static_cast<std::uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  out = v;
  return true;
}


// Loads the configuration into `r` (lock held). Bad values keep the defaults.
void configure(Reader& r) {
  // The library's folder is found from the address of a function inside it. It is the default
  // place for mi.ini and the base for relative paths when no INI file is read.
  fs::path libraryFolder = tamsek::platform::moduleFolder(reinterpret_cast<const void*>(&reader));
  fs::path ini = libraryFolder / "mi.ini";
  if (const char* env = std::getenv("MI_INI"); env != nullptr && env[0] != '\0') ini = env;
  fs::path base = ini.parent_path();
  std::map<std::string, std::string> keys;
  std::error_code ec;
  // A missing file, or one of 1 MiB or more, yields no keys and moves the base of relative paths
  // to the library folder. This also happens when MI_INI names a file that does not exist.
  if (fs::is_regular_file(ini, ec) && fs::file_size(ini, ec) < (1u << 20)) {
    std::ifstream in(ini, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    int error = tamsek::ini::parseIniText(
        text.str(), [&](std::string_view section, std::string_view name, std::string_view value) {
          keys[lower(std::string(section)) + "." + lower(std::string(name))] = value;
        });
    // One syntax error anywhere discards every key, so all defaults apply.
    if (error != 0) keys.clear();
  } else {
    base = libraryFolder;
  }
  // Reader holds a std::mutex and so cannot be assigned whole; each default is copied field by
  // field from a fresh instance.
  Reader fresh;
  r.serial = fresh.serial;
  r.version = fresh.version;
  r.uid = fresh.uid;
  r.present = true;
  r.halted = false;
  r.records.clear();
  r.cardFile = base / "mi_card.bin";
  r.logFile.clear();
  // Relative configured paths are joined to `base`; absolute ones are used unchanged.
  auto path = [&](const std::string& v) { return fs::path(v).is_absolute() ? fs::path(v) : base / v; };
  // A bad value leaves the default restored above, because parseHex writes only on success.
  if (auto it = keys.find("reader.serial"); it != keys.end()) parseHex(it->second, r.serial);
  if (auto it = keys.find("reader.version"); it != keys.end() && it->second.size() < kVersionBytes) {
    r.version = it->second;
  }
  if (auto it = keys.find("card.file"); it != keys.end() && !it->second.empty()) r.cardFile = path(it->second);
  // Every value other than "0", including "no", leaves the card present.
  if (auto it = keys.find("card.present"); it != keys.end()) r.present = it->second != "0";
  if (auto it = keys.find("card.uid"); it != keys.end()) parseHex(it->second, r.uid);
  if (auto it = keys.find("log.file"); it != keys.end() && !it->second.empty()) r.logFile = path(it->second);
  // MI_CARD_FILE is used as given and is not joined to `base`.
  if (const char* env = std::getenv("MI_CARD_FILE"); env != nullptr && env[0] != '\0') r.cardFile = env;
  r.configured = true;
}

// The INI file is read on first use, under the lock. The returned lock keeps the reader locked
// until the caller's scope ends.
std::unique_lock<std::mutex> lockReader() {
  Reader& r = reader();
  std::unique_lock lock(r.mutex);
  if (!r.configured) configure(r);
  return lock;
}

// Block 0 starts with the UID and its XOR check byte. In each of the 16 sectors, the trailer
// (blocks 3, 7, …, 63) gets key A in bytes 0-5, the access bytes in bytes 6-9 and key B in bytes
// 10-15.
std::array<std::uint8_t, kCardBytes> blankCard(const std::array<std::uint8_t, 4>& uid) {
  std::array<std::uint8_t, kCardBytes> card{};
  std::copy(uid.begin(), uid.end(), card.begin());
  card[4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];  // check byte of the serial number
  card[5] = 0x08;                               // 1 KB card
  card[6] = 0x04;
  card[7] = 0x00;
  for (int sector = 0; sector < kCardBlocks / 4; ++sector) {
    std::uint8_t* trailer = card.data() + (sector * 4 + 3) * kCardBlockSize;
    std::fill(trailer, trailer + 6, 0xFF);
    const std::uint8_t access[4] = {0xFF, 0x07, 0x80, 0x69};
    std::copy(access, access + 4, trailer + 6);
    std::fill(trailer + 10, trailer + 16, 0xFF);
  }
  return card;
}

// Reads the card memory (lock held); creates a blank card when the file is missing.
std::int32_t loadCard(const Reader& r, std::array<std::uint8_t, kCardBytes>& card) {
  std::error_code ec;
  // The file is read again on every call, so the configured UID only matters when a blank card is
  // created. After that, the UID is whatever block 0 of the file holds.
  if (!fs::exists(r.cardFile, ec)) {
    card = blankCard(r.uid);
    std::ofstream out(r.cardFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    return out ? kCardOk : kCardIoError;
  }
  if (fs::file_size(r.cardFile, ec) != kCardBytes || ec) return kCardIoError;  // not a card image: left alone
  std::ifstream in(r.cardFile, std::ios::binary);
  in.read(reinterpret_cast<char*>(card.data()), static_cast<std::streamsize>(card.size()));
  return in.gcount() == static_cast<std::streamsize>(kCardBytes) ? kCardOk : kCardIoError;
}

// The file is opened for both reading and writing, so its other blocks stay as they are. For
// example, first = 4 and count = 2 rewrite 32 bytes at offset 64.
std::int32_t storeBlocks(const Reader& r, const std::array<std::uint8_t, kCardBytes>& card, int first, int count) {
  std::fstream file(r.cardFile, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return kCardIoError;
  file.seekp(first * kCardBlockSize);
  file.write(reinterpret_cast<const char*>(card.data() + first * kCardBlockSize), count * kCardBlockSize);
  file.flush();
  return file ? kCardOk : kCardIoError;
}

// The status byte receives the low byte of the code, and the same code is returned.
std::int32_t fail(std::int32_t code, std::uint8_t* status) {
  if (status != nullptr) status[0] = static_cast<std::uint8_t>(code);
  return code;
}

// Checks the arguments of a block access and the key of every sector touched.
std::int32_t authorise(const std::array<std::uint8_t, kCardBytes>& card, std::uint8_t mode, int first, int count,
                       const std::uint8_t* key) {
  if (mode != kCardKeyA && mode != kCardKeyB) return kCardFailed;
  // The block range is checked before any key. For example, first 62 with count 3 reaches block
  // 65, which is past the 64-block card, and yields kCardBadBlock.
  if (count < 1 || count > kCardMaxBlocksPerCall) return kCardFailed;
  if (first + count > kCardBlocks) return kCardBadBlock;
  // Every sector touched must match the key. For example, blocks 6-8 span sectors 1 and 2, so the
  // key must equal that key in both trailers.
  for (int sector = first / 4; sector <= (first + count - 1) / 4; ++sector) {
    const std::uint8_t* trailer = card.data() + (sector * 4 + 3) * kCardBlockSize;
    // Key A is held at trailer offset 0 and key B at offset 10; the same 6 bytes of `key` are
    // compared against the chosen one.
    const std::uint8_t* expected = mode == kCardKeyA ? trailer : trailer + 10;
    if (!std::equal(expected, expected + 6, key)) return kCardAuthFailed;
  }
  return kCardOk;
}

void record(Reader& r, std::int32_t kind, std::int32_t time, std::int32_t count) {
  r.records.push_back({kind, time, count});
  // Erasing the front keeps the newest 10000 records, so index 0 stays the oldest one kept.
  if (r.records.size() > 10000) r.records.erase(r.records.begin());
  if (!r.logFile.empty()) {
    // The log file is opened in append mode on each call, so lines collect across runs and across
    // resets.
    std::ofstream log(r.logFile, std::ios::app);
    log << (kind == tamsek::mi::kRecordLed ? "LED" : "BUZZER") << " time=" << time << " count=" << count << "\n";
  }
}

// A call whose body throws answers kCardFailed with the status byte set.
std::int32_t guarded(std::uint8_t* status, auto&& body) noexcept {
  return tamsek::sensor::guardedExport([&](tamsek::sensor::ExportFailure) { return fail(kCardFailed, status); },
                                       body);
}

// Shared by the LED and buzzer functions. The status byte is 0 on success; if the call throws,
// kCardFailed is written there instead.
std::int32_t control(std::int32_t kind, std::uint8_t time, std::uint8_t count, std::uint8_t* buffer) {
  return guarded(buffer, [&] {
    auto lock = lockReader();
    record(reader(), kind, time, count);
    if (buffer != nullptr) buffer[0] = 0;
    return kCardOk;
  });
}

}  // namespace

// The two leading int32 arguments are ignored. `snr` is the status byte, and on success the first
// 4 bytes of block 0 go to `value`.
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL GET_SNR(std::int32_t, std::int32_t, std::uint8_t mode, std::uint8_t rdmHalt,
                                                  std::uint8_t* snr, std::uint8_t* value) {
  return guarded(snr, [&] {
    if (snr == nullptr || value == nullptr || (mode != kCardRequestIdle && mode != kCardRequestAll)) {
      return fail(kCardFailed, snr);
    }
    auto lock = lockReader();
    Reader& r = reader();
    // A halted card is hidden only from idle requests; request-all still finds it.
    if (!r.present || (r.halted && mode == kCardRequestIdle)) return fail(kCardNoCard, snr);
    std::array<std::uint8_t, kCardBytes> card{};
    if (std::int32_t e = loadCard(r, card); e != kCardOk) return fail(e, snr);
    snr[0] = 0;  // one card answered
    std::copy(card.begin(), card.begin() + 4, value);
    // Answering with rdmHalt halts the card. Answering without it clears an earlier halt.
    r.halted = rdmHalt != 0;
    return kCardOk;
  });
}

// buffer[0] receives the status and bytes 1-8 the serial number, so the caller needs 9 bytes.
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL API_GetSerNum(std::int32_t, std::int32_t, std::uint8_t* buffer) {
  return guarded(buffer, [&] {
    if (buffer == nullptr) return kCardFailed;
    auto lock = lockReader();
    buffer[0] = 0;
    std::copy(reader().serial.begin(), reader().serial.end(), buffer + 1);
    return kCardOk;
  });
}

// The new serial number is kept in memory only; a reset restores the configured one.
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL API_SetSerNum(std::int32_t, std::int32_t, std::uint8_t* newValue,
                                                        std::uint8_t* buffer) {
  return guarded(buffer, [&] {
    if (newValue == nullptr || buffer == nullptr) return fail(kCardFailed, buffer);
    auto lock = lockReader();
    std::copy(newValue, newValue + 8, reader().serial.begin());
    buffer[0] = 0;
    return kCardOk;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL GetVersionNum(std::int32_t, std::int32_t, std::uint8_t* versionNum) {
  return guarded(versionNum, [&] {
    if (versionNum == nullptr) return kCardFailed;
    auto lock = lockReader();
    const std::string& v = reader().version;
    // The copy includes the terminator, at most 16 bytes, since configure rejects versions of 16
    // characters or more.
    std::memcpy(versionNum, v.c_str(), v.size() + 1);
    return kCardOk;
  });
}

// The order of checks decides the error: presence, then loading the card file, then the arguments
// and keys in authorise. On success, `buffer` receives blkNum × 16 bytes and carries no status
// byte.
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL API_PCDRead(std::int32_t, std::int32_t, std::uint8_t mode,
                                                      std::uint8_t blkIndex, std::uint8_t blkNum, std::uint8_t* key,
                                                      std::uint8_t* buffer) {
  return guarded(buffer, [&] {
    if (key == nullptr || buffer == nullptr) return fail(kCardFailed, buffer);
    auto lock = lockReader();
    Reader& r = reader();
    if (!r.present) return fail(kCardNoCard, buffer);
    std::array<std::uint8_t, kCardBytes> card{};
    if (std::int32_t e = loadCard(r, card); e != kCardOk) return fail(e, buffer);
    if (std::int32_t e = authorise(card, mode, blkIndex, blkNum, key); e != kCardOk) return fail(e, buffer);
    for (int b = 0; b < blkNum; ++b) {
      int block = blkIndex + b;
      std::uint8_t* out = buffer + b * kCardBlockSize;
      std::memcpy(out, card.data() + block * kCardBlockSize, kCardBlockSize);
      // Bytes 6-15 of a trailer (access bytes and key B) are returned as stored.
      if (block % 4 == 3) std::fill(out, out + 6, 0);  // key A never reads back
    }
    // On success the first 4 bytes of `key` are overwritten with the card's UID, so the caller
    // must pass the key again on the next call.
    std::copy(card.begin(), card.begin() + 4, key);
    return kCardOk;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL API_PCDWrite(std::int32_t, std::int32_t, std::uint8_t mode,
                                                       std::uint8_t blkIndex, std::uint8_t blkNum, std::uint8_t* key,
                                                       std::uint8_t* buffer) {
  return guarded(buffer, [&] {
    if (key == nullptr || buffer == nullptr) return fail(kCardFailed, buffer);
    auto lock = lockReader();
    Reader& r = reader();
    if (!r.present) return fail(kCardNoCard, buffer);
    std::array<std::uint8_t, kCardBytes> card{};
    if (std::int32_t e = loadCard(r, card); e != kCardOk) return fail(e, buffer);
    if (std::int32_t e = authorise(card, mode, blkIndex, blkNum, key); e != kCardOk) return fail(e, buffer);
    // This check runs after authorise, so a wrong key for sector 0 reports kCardAuthFailed rather
    // than kCardReadOnly. A range that starts at block 1 is writable.
    if (blkIndex == 0) return fail(kCardReadOnly, buffer);
    // Trailer blocks can be written like any other block, which changes that sector's keys for
    // every later call.
    std::memcpy(card.data() + blkIndex * kCardBlockSize, buffer, static_cast<std::size_t>(blkNum) * kCardBlockSize);
    // Only the blocks just changed are written back; the rest of the file is left alone.
    if (std::int32_t e = storeBlocks(r, card, blkIndex, blkNum); e != kCardOk) return fail(e, buffer);
    std::copy(card.begin(), card.begin() + 4, key);
    return kCardOk;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL API_ControlLED(std::int32_t, std::int32_t, std::uint8_t time,
                                                         std::uint8_t count, std::uint8_t* buffer) {
  return control(tamsek::mi::kRecordLed, time, count, buffer);
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL API_ControlBuzzer(std::int32_t, std::int32_t, std::uint8_t time,
                                                            std::uint8_t count, std::uint8_t* buffer) {
  return control(tamsek::mi::kRecordBuzzer, time, count, buffer);
}

// --- control functions ------------------------------------------------------

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL miReset() {
  // This takes the lock directly rather than through lockReader, so configure runs exactly once
  // even on first use. It reads MI_INI, MI_CARD_FILE and the INI file again.
  return guarded(nullptr, [] {
    Reader& r = reader();
    std::lock_guard lock(r.mutex);
    configure(r);
    return kCardOk;
  });
}

// Counts records since the last reset or first use, at most 10000.
TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL miRecordCount() {
  return guarded(nullptr, [] {
    auto lock = lockReader();
    return static_cast<std::int32_t>(reader().records.size());
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL miRecord(std::int32_t index, std::int32_t* kind, std::int32_t* time,
                                                   std::int32_t* count) {
  return guarded(nullptr, [&] {
    auto lock = lockReader();
    const auto& records = reader().records;
    // A null output pointer is skipped, so a caller can ask for only the fields it needs.
    if (index < 0 || index >= static_cast<std::int32_t>(records.size())) return -1;
    const Record& rec = records[static_cast<std::size_t>(index)];
    if (kind) *kind = rec.kind;
    if (time) *time = rec.time;
    if (count) *count = rec.count;
    return 0;
  });
}

TAMSEK_EXPORT std::int32_t TAMSEK_STDCALL miSetCardPresent(std::int32_t present) {
  return guarded(nullptr, [&] {
    auto lock = lockReader();
    reader().present = present != 0;
    // Taking the card away leaves the halt flag as it is; putting it back clears it.
    if (present != 0) reader().halted = false;
    return 0;
  });
}

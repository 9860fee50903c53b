/*
 * Tests the card reader library against its simulated reader. The fixture writes an mi.ini into a
 * fresh temporary folder naming the reader serial, version, card file, card uid and log file. It
 * then points MI_INI at that file, loads the library, and binds the control functions miReset,
 * miRecordCount, miRecord and miSetCardPresent by name. Each test starts from miReset, and
 * TearDown resets again and removes the folder, so card memory, records and the halted state do
 * not carry over. The tests cover block reads and writes through the card file, refusals with
 * their status bytes, serial numbers, version, halting, and the LED and buzzer records.
 */
#include "sensor/card_reader_library.h"

#include <array>

#include "sensor/libs/mi/mi_control.h"
#include "sensor/tests/sensor_fixture.h"

namespace tamsek::sensor::test {
namespace {

class CardReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = makeTempFolder("mi");
    std::ofstream(folder_ / "mi.ini") << "[Reader]\nSerial=0102030405060708\nVersion=MI-TEST 2.1\n"
                                         "[Card]\nFile=card.bin\nUid=DEADBEEF\n[Log]\nFile=device.log\n";
    // Set before the library is loaded and reset, so the reader takes this folder's files.
    setEnvironment("MI_INI", (folder_ / "mi.ini").string());
    library_ = CardReaderLibrary::load(TAMSEK_MODULE_DIR);
    ASSERT_NE(library_, nullptr);
    const auto& m = *library_->module;
    ASSERT_TRUE(m.bind("miReset", reset_) && m.bind("miRecordCount", recordCount_) && m.bind("miRecord", record_) &&
                m.bind("miSetCardPresent", setCardPresent_));
    // Resetting first drops any state left by an earlier test in the same process.
    ASSERT_EQ(reset_(), 0);
  }
  void TearDown() override {
    clearEnvironment("MI_INI");
    // reset_ may still be null if binding failed in SetUp.
    if (reset_) reset_();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path folder_;
  std::unique_ptr<CardReaderLibrary> library_;
  mi::ResetFn reset_ = nullptr;
  mi::RecordCountFn recordCount_ = nullptr;
  mi::RecordFn record_ = nullptr;
  mi::SetCardPresentFn setCardPresent_ = nullptr;
};

using Key = std::array<std::uint8_t, 6>;
constexpr Key kTransportKey{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(CardReaderTest, BindsAllEightFunctions) {
  const CardReaderLibrary& l = *library_;
  EXPECT_TRUE(l.API_PCDRead && l.API_PCDWrite && l.GET_SNR && l.API_GetSerNum && l.API_SetSerNum &&
              l.GetVersionNum && l.API_ControlLED && l.API_ControlBuzzer);
  EXPECT_EQ(CardReaderLibrary::load(folder_), nullptr);  // no library there
}

TEST_F(CardReaderTest, BlocksWrittenWithTheRightKeyAreReadBackFromTheCardFile) {
  const CardReaderLibrary& l = *library_;
  std::array<std::uint8_t, 32> data{};
  for (int i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  Key key = kTransportKey;
  std::array<std::uint8_t, 64> buffer{};
  std::copy(data.begin(), data.end(), buffer.begin());
  // Writes two 16-byte blocks, 4 and 5, with key A. The call overwrites the key buffer, so key is
  // restored before every later call.
  ASSERT_EQ(l.API_PCDWrite(0, 0, kCardKeyA, 4, 2, key.data(), buffer.data()), 0);
  EXPECT_EQ((std::array<std::uint8_t, 4>{key[0], key[1], key[2], key[3]}),
            (std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));  // key receives the card serial

  // The memory lives in the file: its bytes 64..95 are the two blocks.
  std::ifstream file(folder_ / "card.bin", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
  // 1024 bytes is 64 blocks of 16, and block n starts at byte n * 16; block 4 starts at 64.
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 64,
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

  key = kTransportKey;
  buffer.fill(0);
  ASSERT_EQ(l.API_PCDRead(0, 0, kCardKeyB, 4, 2, key.data(), buffer.data()), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  // A reader reopened on the same file (a new session) sees the same card.
  ASSERT_EQ(reset_(), 0);
  key = kTransportKey;
  buffer.fill(0);
  ASSERT_EQ(l.API_PCDRead(0, 0, kCardKeyA, 5, 1, key.data(), buffer.data()), 0);
  EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), buffer.begin()));
}

TEST_F(CardReaderTest, RefusalsNameTheirReasonInTheStatusByte) {
  const CardReaderLibrary& l = *library_;
  Key wrong{1, 2, 3, 4, 5, 6};
  Key key = kTransportKey;
  std::array<std::uint8_t, 64> buffer{};
  // Each refusal must come back both as the result and in buffer[0].
  struct Case {
    const char* what;
    std::uint8_t mode, index, count;
    bool write;
    bool wrongKey;
    std::int32_t expected;
  } cases[] = {
      {"wrong key", kCardKeyA, 8, 1, false, true, kCardAuthFailed},
      {"wrong key in a later sector", kCardKeyA, 7, 2, false, true, kCardAuthFailed},
      {"past the last block", kCardKeyA, 62, 3, false, false, kCardBadBlock},
      {"no blocks", kCardKeyA, 4, 0, false, false, kCardFailed},
      {"too many blocks", kCardKeyA, 4, 5, false, false, kCardFailed},
      {"unknown key type", 7, 4, 1, false, false, kCardFailed},
      {"manufacturer block", kCardKeyA, 0, 1, true, false, kCardReadOnly},
  };
  for (const Case& c : cases) {
    // Restored every case because each call overwrites the key buffer.
    key = c.wrongKey ? wrong : kTransportKey;
    buffer.fill(0);
    auto fn = c.write ? l.API_PCDWrite : l.API_PCDRead;
    EXPECT_EQ(fn(0, 0, c.mode, c.index, c.count, key.data(), buffer.data()), c.expected) << c.what;
    EXPECT_EQ(buffer[0], c.expected) << c.what;
    // mapCardResult reports false for every non-zero result in the table.
    bool ok = mapCardResult(c.expected, &buffer[0]);
    EXPECT_FALSE(ok);
  }
  // A card whose keys were changed is read only with the new key.
  std::array<std::uint8_t, 16> trailer{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07, 0x80, 0x69,
                                       0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
  key = kTransportKey;
  std::copy(trailer.begin(), trailer.end(), buffer.begin());
  ASSERT_EQ(l.API_PCDWrite(0, 0, kCardKeyA, 7, 1, key.data(), buffer.data()), 0);
  key = kTransportKey;
  EXPECT_EQ(l.API_PCDRead(0, 0, kCardKeyA, 4, 1, key.data(), buffer.data()), kCardAuthFailed);
  Key keyB{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
  EXPECT_EQ(l.API_PCDRead(0, 0, kCardKeyB, 7, 1, keyB.data(), buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0);  // key A reads back as zeros
  // Byte 10 is the first byte of key B, which reads back unchanged.
  EXPECT_EQ(buffer[10], 0xB0);
  // A damaged card file is reported, not overwritten.
  std::ofstream(folder_ / "card.bin", std::ios::trunc) << "short";
  key = kTransportKey;
  // A five-byte card file is refused with kCardIoError, and its size is checked afterwards to show
  // it was left as it was.
  EXPECT_EQ(l.API_PCDRead(0, 0, kCardKeyA, 4, 1, key.data(), buffer.data()), kCardIoError);
  EXPECT_EQ(fs::file_size(folder_ / "card.bin"), 5u);
}

TEST_F(CardReaderTest, SerialNumbersVersionAndHalt) {
  const CardReaderLibrary& l = *library_;
  std::array<std::uint8_t, 16> snr{}, value{};
  // The call with 1 as its fifth argument halts the card after reporting it; value receives the
  // uid DEADBEEF from mi.ini.
  ASSERT_EQ(l.GET_SNR(0, 0, kCardRequestIdle, 1, snr.data(), value.data()), 0);
  EXPECT_EQ(snr[0], 0);
  EXPECT_EQ((std::vector<std::uint8_t>(value.begin(), value.begin() + 4)),
            (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  // Halted: an idle request no longer finds it, a request for all cards does.
  EXPECT_EQ(l.GET_SNR(0, 0, kCardRequestIdle, 0, snr.data(), value.data()), kCardNoCard);
  EXPECT_EQ(snr[0], kCardNoCard);
  EXPECT_EQ(l.GET_SNR(0, 0, kCardRequestAll, 0, snr.data(), value.data()), 0);
  // With the card taken away, even a request for all cards finds none, and block reads answer
  // kCardNoCard; the card is put back for the rest of the test.
  ASSERT_EQ(setCardPresent_(0), 0);
  EXPECT_EQ(l.GET_SNR(0, 0, kCardRequestAll, 0, snr.data(), value.data()), kCardNoCard);
  Key key = kTransportKey;
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(l.API_PCDRead(0, 0, kCardKeyA, 4, 1, key.data(), buffer.data()), kCardNoCard);
  setCardPresent_(1);

  std::array<std::uint8_t, 16> serial{};
  ASSERT_EQ(l.API_GetSerNum(0, 0, serial.data()), 0);
  // Byte 0 is the status and bytes 1..8 the serial from mi.ini, so byte n holds n.
  EXPECT_EQ(serial[0], 0);
  EXPECT_EQ(serial[1], 1);
  EXPECT_EQ(serial[8], 8);
  std::array<std::uint8_t, 8> newSerial{9, 9, 9, 9, 9, 9, 9, 42};
  ASSERT_EQ(l.API_SetSerNum(0, 0, newSerial.data(), buffer.data()), 0);
  ASSERT_EQ(l.API_GetSerNum(0, 0, serial.data()), 0);
  // The new serial's last byte 42 lands at byte 8.
  EXPECT_EQ(serial[8], 42);

  std::array<std::uint8_t, 16> version{};
  ASSERT_EQ(l.GetVersionNum(0, 0, version.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(version.data()), "MI-TEST 2.1");
}

TEST_F(CardReaderTest, LedAndBuzzerCallsAreRecorded) {
  const CardReaderLibrary& l = *library_;
  // Starts at 0xEE so that a call which left the status untouched would fail.
  std::uint8_t status[8] = {0xEE};
  ASSERT_EQ(l.API_ControlLED(0, 0, 100, 1, status), 0);
  EXPECT_EQ(status[0], 0);
  ASSERT_EQ(l.API_ControlBuzzer(0, 0, 100, 1, status), 0);
  ASSERT_EQ(l.API_ControlBuzzer(0, 0, 20, 3, status), 0);
  // Three calls give three records in call order, numbered 0..2; index 3 is refused with -1.
  ASSERT_EQ(recordCount_(), 3);
  std::int32_t kind = 0, time = 0, count = 0;
  ASSERT_EQ(record_(0, &kind, &time, &count), 0);
  EXPECT_EQ(kind, mi::kRecordLed);
  EXPECT_EQ(time, 100);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(record_(2, &kind, &time, &count), 0);
  EXPECT_EQ(kind, mi::kRecordBuzzer);
  EXPECT_EQ(time, 20);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(record_(3, &kind, &time, &count), -1);
  std::ifstream log(folder_ / "device.log");
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  // The log holds one line per call, with its kind, time and count.
  EXPECT_EQ(first, "LED time=100 count=1");
  EXPECT_EQ(second, "BUZZER time=100 count=1");
}

TEST(CardResult, MapsLibraryResultsOntoTheStatusByte) {
  struct Case {
    std::int32_t result;
    std::uint8_t before, after;
    bool ok;
  } cases[] = {{0, 0, 0, true}, {0, 5, 5, true},   {1, 0, 1, false},
               {1, 7, 7, false}, {0x84, 0, 0x84, false}, {0x1FF, 3, 0xFF, false}};
  for (const Case& c : cases) {
    std::uint8_t status = c.before;
    EXPECT_EQ(mapCardResult(c.result, &status), c.ok) << c.result;
    EXPECT_EQ(status, c.after) << c.result;
  }
}

}  // namespace
}  // namespace tamsek::sensor::test

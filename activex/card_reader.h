// The control's card-reader side: the six MF_ members and ControlSensor.
//
// The card-reader library (mi) is loaded from the control's own folder the
// first time a member needs it and unloaded with the control. A member whose
// library or function is missing answers false.
//
// Buffers: every library call works on buffers of the size the library
// needs (CardCall::kSizes); the caller's bytes are copied in as far as the
// caller supplied them and copied back only as far as the caller's parameter
// holds (`Bytes::capacity`). A C++ host calling through the virtual table
// passes whole buffers (capacity = the library's size); a script calling
// through IDispatch passes one byte by reference, or a byte array.
//
// Threading: the control's thread only.
#pragma once

// windows.h first: the OLE headers build on its types.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "sensor/card_reader_library.h"

namespace tamsek::sensor {
class TURUManager;
}

namespace tamsek::activex {

// A caller's byte parameter: `data` may be null (nothing passed).
struct Bytes {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
};

enum class CardMember { kGetSnr, kGetSerNum, kSetSerNum, kGetVersionNum, kPcdRead, kPcdWrite };

// The library's buffer sizes for the first and second byte parameter of each
// member (0: the member has no such parameter).
struct CardBufferSizes {
  std::size_t first, second;
};
CardBufferSizes cardBufferSizes(CardMember member);

class CardReader {
 public:
  explicit CardReader(std::filesystem::path folder);
  ~CardReader();
  CardReader(const CardReader&) = delete;
  CardReader& operator=(const CardReader&) = delete;

  // One MF_ member. `mode`, `a`, `b` are the member's byte arguments in
  // interface order (GET_SNR: mode, RDM_halt; PCDRead/Write: mode, blkIndex,
  // blkNum); `first` and `second` its byte-pointer parameters in order.
  bool call(CardMember member, std::int32_t commHandle, std::int32_t deviceAddress, std::uint8_t mode,
            std::uint8_t a, std::uint8_t b, Bytes first, Bytes second);

  // ControlSensor: lights and beeper of the reader (product 2313 or 2085) or of
  // the sensor. Always 1.
  std::int32_t controlSensor(sensor::TURUManager* manager, std::int32_t code, std::int32_t value);

 private:
  sensor::CardReaderLibrary* library();  // loads on first use; none when missing

  std::filesystem::path folder_;
  std::unique_ptr<sensor::CardReaderLibrary> library_;
  bool tried_ = false;
  std::uint8_t scratch_[16] = {};  // status area of the light and beeper calls
};

}  // namespace tamsek::activex

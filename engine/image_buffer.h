// Raw image buffers handed to the engine by the host (the three
// extract-from-buffer members).
//
// Raw image buffer: two little-endian 16-bit values, width then height, then
// width x height grey bytes, rows top first without padding (length
// width x height + 4); or exactly 105704 bytes of a 292 x 362 image without
// header, taken so only when the header does not describe that length. A
// buffer longer than 222040 bytes is text: the Base64 (or hexadecimal) form of
// a raw buffer, ending at its first zero byte.
//
// Threads: extractFromBuffer runs on the host's thread and drives the engine
// through BufferImageTarget; the other functions keep no state. Results: see
// each function; nothing here throws on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/grey_bitmap.h"

namespace tamsek::engine {

inline constexpr std::size_t kHeaderlessImageBytes = 105704;
inline constexpr int kHeaderlessWidth = 292;
inline constexpr int kHeaderlessHeight = 362;
inline constexpr std::size_t kRawHeaderBytes = 4;
inline constexpr std::size_t kTextBufferLimit = 222040;  // longer buffers are text; this length itself is refused
inline constexpr int kBufferResolution = 500;            // dpi of every buffer image

// The first `size` bytes of `data`, never more than it holds (none for a
// negative size): what the members take when the host's Size claims more.
std::span<const std::uint8_t> boundedBytes(std::span<const std::uint8_t> data, std::int64_t size);
// The first `size` bytes of a UTF-16 string's storage (little-endian code
// units), never more than the string holds.
std::vector<std::uint8_t> utf16StorageBytes(std::u16string_view text, std::int64_t size);

// The text of a text buffer: its bytes up to the first zero byte (or all).
std::string_view bufferText(std::span<const std::uint8_t> buffer);

// The image of a raw buffer, or none when the header does not describe the
// length, the buffer is not a 105704-byte headerless image, or the image would
// have no pixels.
std::optional<GreyBitmap> readRawImage(std::span<const std::uint8_t> buffer);
// The raw buffer of an image: header, then the rows (the inverse of readRawImage).
std::vector<std::uint8_t> rawImageBuffer(const GreyBitmap& image);

// The bytes of a raw image buffer as the members process them: a buffer longer
// than 222040 bytes is text and gives the bytes it decodes to (Base64, or
// hexadecimal: DecodeTemplateString); any other buffer gives itself.
std::vector<std::uint8_t> bufferImageBytes(std::span<const std::uint8_t> buffer);

// What extractFromBuffer needs of the engine.
class BufferImageTarget {
 public:
  virtual ~BufferImageTarget() = default;
  virtual void setAutoIdentify(bool on) = 0;
  // Stops the sensor's capture when it runs; it stays stopped afterwards.
  virtual void stopCapture() = 0;
  virtual bool enrolling() const = 0;  // IsRegister
  virtual int enrollIndex() const = 0;
  virtual bool captureCancelled() const = 0;
  // Processes the image at 500 dpi with enroll and capture events suppressed.
  virtual void processSilently(const GreyBitmap& image) = 0;
  // The first element of CurrentTemplate (a byte, or a 32-bit integer of an
  // identification array); none when it is null or empty.
  virtual std::optional<std::int32_t> currentTemplateHead() const = 0;
  // The result variant receives CurrentTemplate.
  virtual void publishCurrentTemplate() = 0;
};

// Result codes while an enrollment is under way.
inline constexpr int kBufferEnrollCompleteFF = 1;  // the last sample's template starts with 255
inline constexpr int kBufferEnrollSample = 2;      // a sample counted, more are missing
inline constexpr int kBufferEnrollNoCount = 3;     // the image counted for nothing

// Processes the bytes of a raw image buffer (after any text form was decoded):
//   0 for a length of 0 or 222040, a header that does not fit the length or
//     no template; otherwise
//   during an enrollment 1, 2 or 3 (kBufferEnroll*; at the enrollment's end 0
//     or 1); the result variant is not written;
//   otherwise the first element of CurrentTemplate (0 when negative), and the
//     result variant receives CurrentTemplate (with automatic identification,
//     the four-integer array whose first element is the identified FPID).
// Automatic identification takes `autoIdentify` from the first length check on.
int extractFromBuffer(std::span<const std::uint8_t> bytes, bool autoIdentify, BufferImageTarget& target);

}  // namespace tamsek::engine

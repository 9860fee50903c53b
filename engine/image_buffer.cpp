/*
 * Converts between host image buffers and grey bitmaps, and runs one buffer through the engine. A
 * member first limits the host's bytes with boundedBytes or utf16StorageBytes, then
 * bufferImageBytes turns a text buffer into raw bytes. extractFromBuffer next parses them with
 * readRawImage, processes the image through BufferImageTarget and turns the change in the
 * enrollment index into a result code. rawImageBuffer writes the header-plus-rows layout that
 * readRawImage accepts, and none of these functions keeps state.
 */
#include "engine/image_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/template_strings.h"

namespace tamsek::engine {

// A size of zero or less gives nothing, and a size larger than the data is cut to the data: size
// 10 over 4 bytes gives 4.
std::span<const std::uint8_t> boundedBytes(std::span<const std::uint8_t> data, std::int64_t size) {
  if (size <= 0) return {};
  return data.first(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), data.size())));
}

// Each code unit yields its low byte and then its high byte, so an odd size ends on a low byte:
// "AB" with size 3 gives 0x41, 0x00, 0x42.
std::vector<std::uint8_t> utf16StorageBytes(std::u16string_view text, std::int64_t size) {
  const std::uint64_t available = std::uint64_t{text.size()} * 2;
  const std::size_t n = size <= 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), available));
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i / 2];
    bytes[i] = static_cast<std::uint8_t>((i & 1) ? unit >> 8 : unit);
  }
  return bytes;
}

// A buffer without a zero byte is taken whole.
std::string_view bufferText(std::span<const std::uint8_t> buffer) {
  const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
  return {reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(end - buffer.begin())};
}

std::optional<GreyBitmap> readRawImage(std::span<const std::uint8_t> buffer) {
  int width = 0, height = 0;
  std::size_t offset = kRawHeaderBytes;
  if (buffer.size() >= kRawHeaderBytes) {
    width = buffer[0] | (buffer[1] << 8);
    height = buffer[2] | (buffer[3] << 8);
  }
  // The product is taken in 64 bits so it cannot overflow, and the header counts only on an exact
  // match: a 10 x 20 header needs exactly 204 bytes.
  const bool headerFits = buffer.size() >= kRawHeaderBytes &&
                          std::uint64_t(width) * std::uint64_t(height) + kRawHeaderBytes == buffer.size();
  if (!headerFits) {
    // A 105704-byte buffer whose header happens to describe that length is read with its header,
    // not as a 292 x 362 image.
    if (buffer.size() != kHeaderlessImageBytes) return std::nullopt;
    width = kHeaderlessWidth;
    height = kHeaderlessHeight;
    offset = 0;
  }
  // A header of 0 x 0 in a 4-byte buffer passes the length check, so it is rejected here.
  if (width <= 0 || height <= 0) return std::nullopt;
  GreyBitmap image(width, height);
  std::memcpy(image.pixels.data(), buffer.data() + offset, image.pixels.size());
  return image;
}

std::vector<std::uint8_t> rawImageBuffer(const GreyBitmap& image) {
  std::vector<std::uint8_t> bytes(kRawHeaderBytes + image.pixels.size());
  // Only the low 16 bits of each dimension are stored, so a width above 65535 does not survive a
  // read back.
  bytes[0] = static_cast<std::uint8_t>(image.width);
  bytes[1] = static_cast<std::uint8_t>(image.width >> 8);
  bytes[2] = static_cast<std::uint8_t>(image.height);
  bytes[3] = static_cast<std::uint8_t>(image.height >> 8);
  std::copy(image.pixels.begin(), image.pixels.end(), bytes.begin() + kRawHeaderBytes);
  return bytes;
}

std::vector<std::uint8_t> bufferImageBytes(std::span<const std::uint8_t> buffer) {
  // Buffers up to and including the limit are raw; only longer ones are text.
  if (buffer.size() <= kTextBufferLimit) return {buffer.begin(), buffer.end()};
  // The decoded bytes are never more than the text, so they fit where the
  // text was.
  return DecodeTemplateString(bufferText(buffer));
}

int extractFromBuffer(std::span<const std::uint8_t> bytes, bool autoIdentify, BufferImageTarget& target) {
  // Returns before any engine change, so the automatic identification setting and the capture are
  // untouched for these lengths.
  if (bytes.empty() || bytes.size() == kTextBufferLimit) return 0;
  target.setAutoIdentify(autoIdentify);
  target.stopCapture();
  const std::optional<GreyBitmap> image = readRawImage(bytes);
  if (!image) return 0;

  // Result codes during enrollment come from comparing the index before and after processing.
  // Unchanged gives 3, still positive gives 2, and dropping to 0 (the last sample) gives 1 only
  // when the template starts with 255.
  const int before = target.enrollIndex();
  if (!target.captureCancelled()) target.processSilently(*image);

  if (target.enrolling()) {
    const int now = target.enrollIndex();
    if (now == before) return kBufferEnrollNoCount;
    if (now > 0) return kBufferEnrollSample;
    const std::optional<std::int32_t> head = target.currentTemplateHead();
    return head && *head == 255 ? kBufferEnrollCompleteFF : 0;
  }
  const std::optional<std::int32_t> head = target.currentTemplateHead();
  if (!head) return 0;
  target.publishCurrentTemplate();
  // A negative first element, such as an identification array with no match, is reported as 0.
  return std::max(*head, 0);
}

}  // namespace tamsek::engine

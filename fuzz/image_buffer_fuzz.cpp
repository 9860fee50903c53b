// Feeds arbitrary host buffers through the forms the extract-from-buffer
// members take them in: a byte array or a string's UTF-16 storage with a Size
// the host claims, and the text form (a zero-terminated Base64 or hexadecimal
// text longer than 222040 bytes). Besides memory safety it checks that no form
// takes more bytes than it was given, that an image reaches the engine only
// when its buffer's length fits the header (or is a headerless 292 x 362
// image), and that the result is one the members can give.
//
// Input: byte 0 chooses the form, bytes 1-4 are the claimed Size
// (little-endian), the rest is the buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/image_buffer.h"

namespace {

using namespace tamsek::engine;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// An engine that enrolls with every third image and captures otherwise.
class CheckingEngine final : public BufferImageTarget {
 public:
  explicit CheckingEngine(std::size_t length, bool enrolling) : length_(length), enrolling_(enrolling) {}
  void setAutoIdentify(bool on) override { autoIdentify_ = on; }
  void stopCapture() override {}
  bool enrolling() const override { return enrolling_; }
  int enrollIndex() const override { return index_; }
  bool captureCancelled() const override { return false; }
  void processSilently(const GreyBitmap& image) override {
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    check(image.pixels.size() == pixels && pixels > 0);
    check(pixels + kRawHeaderBytes == length_ ||
          (length_ == kHeaderlessImageBytes && image.width == kHeaderlessWidth && image.height == kHeaderlessHeight));
    processed_ = true;
    if (enrolling_) {
      index_ = image.pixels[0] % 3;
    } else if (autoIdentify_) {
      current_ = {static_cast<std::int32_t>(image.pixels[0]) - 128, 0, 1, 0};
    } else if (image.pixels[0] & 1) {
      current_ = {image.pixels[0]};
    }
  }
  std::optional<std::int32_t> currentTemplateHead() const override {
    if (current_.empty()) return std::nullopt;
    return current_.front();
  }
  void publishCurrentTemplate() override { published_ = true; }

  bool processed_ = false, published_ = false;

 private:
  std::size_t length_;
  bool enrolling_;
  bool autoIdentify_ = false;
  int index_ = 2;
  std::vector<std::int32_t> current_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const int form = data[0] % 4;
  std::int32_t claimed = 0;
  std::memcpy(&claimed, data + 1, 4);
  // Exact-size copies, so that any read past the end is caught.
  const std::vector<std::uint8_t> given(data + 5, data + size);

  std::vector<std::uint8_t> buffer;
  switch (form) {
    case 0: {  // a byte array (ExtractImageFromURU4000, ExtractImageFromTerminal)
      const std::span<const std::uint8_t> taken = boundedBytes(given, claimed);
      check(taken.size() <= given.size());
      buffer.assign(taken.begin(), taken.end());
      break;
    }
    case 1: {  // a string's storage (ExtractImageFromURU)
      std::u16string text(given.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), given.data(), text.size() * 2);
      buffer = utf16StorageBytes(text, claimed);
      check(buffer.size() <= text.size() * 2);
      break;
    }
    case 2: {  // the text form: the bytes as text, zero-filled past the limit
      buffer = given;
      buffer.resize(std::max(buffer.size() + 1, kTextBufferLimit + 1 + (static_cast<std::uint32_t>(claimed) & 0xFFF)), 0);
      break;
    }
    default: {  // a buffer of the headerless length made of the bytes
      buffer.resize(kHeaderlessImageBytes);
      for (std::size_t i = 0; i < buffer.size() && !given.empty(); ++i) buffer[i] = given[i % given.size()];
      break;
    }
  }

  const std::vector<std::uint8_t> bytes = bufferImageBytes(buffer);
  if (buffer.size() <= kTextBufferLimit) check(bytes == buffer);
  const bool enrolling = (claimed & 0x100) != 0;
  CheckingEngine engine(bytes.size(), enrolling);
  const int result = extractFromBuffer(bytes, (claimed & 0x200) != 0, engine);
  check(result >= 0);
  if (!engine.processed_) check(result == 0);
  if (enrolling) check(result <= kBufferEnrollNoCount && !engine.published_);
  else check(result <= 255);
  return 0;
}

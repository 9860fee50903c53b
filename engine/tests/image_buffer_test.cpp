/*
 * Checks how raw grey images are read from host buffers, and the buffer-driven extraction path.
 * readRawImage takes a four-byte little-endian width and height header only when it describes the
 * remaining length exactly; one length with no fitting header is read headerless. The bounded copy
 * helpers never return more than the buffer holds. extractFromBuffer runs against FakeEngine,
 * which records what it is asked to do, so each test can set the enrollment index or template that
 * processing leaves and check the returned code and whether the template was published.
 */
#include "engine/image_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>


namespace tamsek::engine {
namespace {

// Width and height take two little-endian bytes each, then pixelBytes filler bytes (i * 13 wrapped
// to a byte), so a wrong offset shows as different pixels.
std::vector<uint8_t> headerBuffer(int w, int h, size_t pixelBytes) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                            static_cast<uint8_t>(h >> 8)};
  for (size_t i = 0; i < pixelBytes; ++i) b.push_back(static_cast<uint8_t>(i * 13));
  return b;
}

TEST(RawImageBuffer, FollowsTheHeaderAndTheHeaderlessLengthRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    int width, height;  // 0: refused
    // Where the expected pixels start in the buffer: 4 after a header, 0 when the whole buffer is
    // pixels.
    size_t offset;
  };
  // 105704 = 4 + 105700 = 4 + 350 x 302.
  const Case cases[] = {
      {"header describing the length", headerBuffer(7, 5, 35), 7, 5, 4},
      {"header one byte short", headerBuffer(7, 5, 34), 0, 0, 0},
      {"header one byte long", headerBuffer(7, 5, 36), 0, 0, 0},
      {"105704 bytes whose header fits", headerBuffer(350, 302, 105700), 350, 302, 4},
      {"105704 bytes whose header does not fit", headerBuffer(17, 9, 105700), 292, 362, 0},
      {"header of an empty image", headerBuffer(0, 9, 0), 0, 0, 0},
      {"fewer bytes than a header", std::vector<uint8_t>{3, 0, 1}, 0, 0, 0},
      {"nothing", std::vector<uint8_t>{}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 17 x 9 header needs 153 pixel bytes, so the 105704 bytes are read headerless as 292 x 362
    // (292 * 362 = 105704) from offset 0.
    const std::optional<GreyBitmap> image = readRawImage(c.buffer);
    if (c.width == 0) {
      EXPECT_FALSE(image.has_value());
      continue;
    }
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    // Every pixel is compared from the case's offset, so a header taken for pixels, or the
    // reverse, shifts all values and fails.
    EXPECT_TRUE(std::equal(image->pixels.begin(), image->pixels.end(), c.buffer.begin() + static_cast<long>(c.offset)));
  }
}

TEST(RawImageBuffer, RoundTripsThroughItsWriter) {
  GreyBitmap image(13, 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i);
  // The round trip holds only if the writer's header meets the length rule (4 + 13 * 4 bytes).
  const std::optional<GreyBitmap> back = readRawImage(rawImageBuffer(image));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, image.pixels);
}

TEST(HostBuffers, NeverTakeMoreThanTheyHold) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  // The smaller of the requested count and the buffer size is taken; a negative count gives
  // nothing.
  EXPECT_EQ(boundedBytes(data, 3).size(), 3u);
  EXPECT_EQ(boundedBytes(data, 500000).size(), 5u);
  EXPECT_EQ(boundedBytes(data, -1).size(), 0u);
  EXPECT_EQ(boundedBytes({}, 10).size(), 0u);

  const std::u16string text = u"\u0201\u0403";
  // Each UTF-16 unit is stored low byte first, so U+0201 U+0403 become 1, 2, 3, 4; an odd limit
  // cuts a unit in half.
  EXPECT_EQ(utf16StorageBytes(text, 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(utf16StorageBytes(text, 99), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(utf16StorageBytes(text, -5).empty());

  const std::vector<uint8_t> zeroTerminated = {'Q', 'U', 0, 'X'};
  // Text ends at the first zero byte, or at the buffer's end when there is none.
  EXPECT_EQ(bufferText(zeroTerminated), "QU");
  const std::vector<uint8_t> unterminated = {'Q', 'U'};
  EXPECT_EQ(bufferText(unterminated), "QU");
}

// An engine stand-in: processing counts a sample or builds a template as the
// engine would, and everything the algorithm asks for is recorded.
class FakeEngine final : public BufferImageTarget {
 public:
  bool autoIdentify = false, stopped = false, enrollingNow = false, cancelled = false;
  int enrollIndexNow = 0;
  std::optional<std::vector<int32_t>> current;  // CurrentTemplate (none: null)
  std::optional<std::vector<int32_t>> published;
  // Runs inside processSilently in place of the engine's reaction to the image: tests set here the
  // index or template that extractFromBuffer then reads.
  std::function<void(FakeEngine&)> onProcess;
  int processed = 0;
  GreyBitmap lastImage;

  void setAutoIdentify(bool on) override { autoIdentify = on; }
  void stopCapture() override { stopped = true; }
  bool enrolling() const override { return enrollingNow; }
  int enrollIndex() const override { return enrollIndexNow; }
  bool captureCancelled() const override { return cancelled; }
  void processSilently(const GreyBitmap& image) override {
    ++processed;
    lastImage = image;
    if (onProcess) onProcess(*this);
  }
  std::optional<int32_t> currentTemplateHead() const override {
    // An absent and an empty template both give no head, so nothing reads past an empty array.
    if (!current || current->empty()) return std::nullopt;
    return current->front();
  }
  // Copies the whole template, so a test sees both whether and what was published.
  void publishCurrentTemplate() override { published = current; }
};

TEST(ExtractFromBuffer, RefusesEmptyAndTheBoundaryLengthBeforeTouchingTheEngine) {
  // An empty buffer and one of exactly kTextBufferLimit bytes both return 0 before any engine
  // call.
  for (size_t length : {size_t{0}, kTextBufferLimit}) {
    FakeEngine engine;
    std::vector<uint8_t> buffer(length, 7);
    EXPECT_EQ(extractFromBuffer(buffer, true, engine), 0);
    EXPECT_FALSE(engine.autoIdentify);
    EXPECT_FALSE(engine.stopped);
    EXPECT_EQ(engine.processed, 0);
  }
}

TEST(ExtractFromBuffer, AHeaderThatDoesNotFitStopsCaptureAndProcessesNothing) {
  FakeEngine engine;
  // 10 x 10 needs 100 pixel bytes but 99 follow; auto-identify was already applied before parsing,
  // and the refusal stops the capture.
  EXPECT_EQ(extractFromBuffer(headerBuffer(10, 10, 99), true, engine), 0);
  EXPECT_TRUE(engine.autoIdentify);  // kept, as the host asked for it
  EXPECT_TRUE(engine.stopped);
  EXPECT_EQ(engine.processed, 0);
}

TEST(ExtractFromBuffer, ReportsEnrollmentProgressWithoutPublishingTheTemplate) {
  struct Case {
    const char* what;
    int before, after;
    std::optional<std::vector<int32_t>> current;
    int result;
  } cases[] = {
      {"a sample counted, more missing", 3, 2, std::nullopt, 2},
      {"the image counted for nothing", 2, 2, std::nullopt, 3},
      {"after the enrollment reached 0", 0, 0, std::vector<int32_t>{0x9A}, 3},
      {"the last sample", 1, 0, std::vector<int32_t>{0x9A, 0xCA}, 0},
      {"the last sample, template starting with 255", 1, 0, std::vector<int32_t>{255}, 1},
  };
  // While enrolling the code is the new index when a sample counted (3 to 2 gives 2), 3 when the
  // index did not move, 0 when it reached 0, or 1 when that final template starts with 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEngine engine;
    engine.enrollingNow = true;
    engine.enrollIndexNow = c.before;
    engine.onProcess = [&](FakeEngine& e) {
      e.enrollIndexNow = c.after;
      e.current = c.current;
    };
    EXPECT_EQ(extractFromBuffer(headerBuffer(6, 6, 36), false, engine), c.result);
    EXPECT_EQ(engine.processed, 1);
    // No enrollment case publishes the template.
    EXPECT_FALSE(engine.published.has_value());
  }
}

TEST(ExtractFromBuffer, CaptureGivesTheTemplatesFirstElementAndPublishesIt) {
  FakeEngine engine;
  // Not enrolling, the template's first element is returned and the whole array published.
  engine.onProcess = [](FakeEngine& e) { e.current = std::vector<int32_t>{0x9A, 0xCA, 7}; };
  EXPECT_EQ(extractFromBuffer(headerBuffer(8, 3, 24), false, engine), 0x9A);
  ASSERT_TRUE(engine.published.has_value());
  EXPECT_EQ(*engine.published, (std::vector<int32_t>{0x9A, 0xCA, 7}));
  EXPECT_EQ(engine.lastImage.width, 8);
  EXPECT_EQ(engine.lastImage.height, 3);
}

TEST(ExtractFromBuffer, AutoIdentificationWithoutMatchReturnsZeroAndTheResultArray) {
  FakeEngine engine;
  engine.onProcess = [](FakeEngine& e) {
    // Asserting here checks the order: auto-identify is on before the image is processed.
    ASSERT_TRUE(e.autoIdentify);
    e.current = std::vector<int32_t>{-1, 4, 12, 0};  // no match: id, score, processed, second matches
  };
  // An id of -1 means no match and gives 0, yet the four-value array is still published.
  EXPECT_EQ(extractFromBuffer(headerBuffer(8, 3, 24), true, engine), 0);
  ASSERT_TRUE(engine.published.has_value());
  EXPECT_EQ(*engine.published, (std::vector<int32_t>{-1, 4, 12, 0}));
}

TEST(ExtractFromBuffer, AutoIdentificationWithAMatchReturnsTheFpid) {
  FakeEngine engine;
  engine.onProcess = [](FakeEngine& e) { e.current = std::vector<int32_t>{105, 31, 3, 0}; };
  // A match returns its id, the array's first element.
  EXPECT_EQ(extractFromBuffer(headerBuffer(8, 3, 24), true, engine), 105);
}

TEST(ExtractFromBuffer, NoTemplateOrACancelledCaptureGivesZero) {
  FakeEngine engine;
  EXPECT_EQ(extractFromBuffer(headerBuffer(8, 3, 24), false, engine), 0);
  EXPECT_FALSE(engine.published.has_value());

  FakeEngine cancelled;
  cancelled.cancelled = true;
  cancelled.current.emplace();  // an empty array is not read past
  // A cancelled capture returns 0 without processing the image.
  EXPECT_EQ(extractFromBuffer(headerBuffer(8, 3, 24), false, cancelled), 0);
  EXPECT_EQ(cancelled.processed, 0);
}

}  // namespace
}  // namespace tamsek::engine

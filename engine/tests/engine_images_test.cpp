// The engine's image members: buffers handed over by the host, the last
// image drawn and saved, picture files and bitmaps.
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/image_buffer.h"
#include "engine/image_export.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/real_templates.h"

namespace tamsek::engine::test {
namespace {

// Returns -1 for a value of fewer than two bytes, so templateVersion never reads past a short or
// empty array.
int versionOf(const Variant& v) { return v.bytes().size() >= 2 ? templateVersion(v.bytes().data()) : -1; }

// A print as a raw buffer (header, then rows), optionally centred in a larger
// white image first.
std::vector<std::uint8_t> rawPrint(int finger, int impression, int width = 0, int height = 0) {
  const cli::GreyImage image = print(finger, impression);
  // With width or height left at 0 the print's own size is used, so dx and dy are 0 and the print
  // is copied as is. The canvas starts white (255).
  GreyBitmap bitmap(width ? width : image.width, height ? height : image.height, 255);
  // Centring offset: a print 250 wide in a 292-wide bitmap gives dx = (292 - 250) / 2 = 21. A
  // bitmap smaller than the print gives a negative offset, and the print is cropped instead.
  const int dx = (bitmap.width - image.width) / 2, dy = (bitmap.height - image.height) / 2;
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      const int sx = x - dx, sy = y - dy;
      // Only pixels that map inside the print are copied, so the border stays white.
      if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height) bitmap.row(y)[x] = image.row(sy)[sx];
    }
  return rawImageBuffer(bitmap);
}

// A started engine without a sensor whose OnFeatureInfo qualities are recorded.
class EngineImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here needs the shared print files, so the whole fixture is skipped rather than
    // failed when they are absent.
    if (!fs::exists(printPath(101, 1))) GTEST_SKIP() << "shared prints not found in " << TAMSEK_DATA_DIR;
    folder_ = sensor::test::makeTempFolder("engineimages");
    // The engine gets an empty library folder, so InitEngine finds no sensor and the host-buffer
    // members are the only image source.
    engine_ = std::make_unique<TVXFPEng>(sensor::test::makeTempFolder("nolibs"));
    log_.attach(*engine_);
  }
  void TearDown() override {
    // The engine is destroyed before its folder is removed. The error_code overload keeps a failed
    // removal from throwing out of TearDown.
    engine_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::int32_t extract(const std::vector<std::uint8_t>& buffer, bool autoIdentify, Variant& result) {
    return engine_->ExtractImageFromURU4000(Variant::fromBytes(buffer), static_cast<std::int32_t>(buffer.size()),
                                            autoIdentify, result);
  }
  fs::path folder_;
  std::unique_ptr<TVXFPEng> engine_;
  EventLog log_;
};

TEST_F(EngineImages, BuffersNeedAStartedEngineAndImagesNeedAnImage) {
  Variant result;
  // Before InitEngine, the buffer member throws and the image savers and drawer refuse with
  // EngineError.
  EXPECT_THROW(extract(rawPrint(101, 1), false, result), EngineError);
  EXPECT_THROW(engine_->SaveBitmap((folder_ / "x.bmp").string()), EngineError);
  EXPECT_THROW(engine_->SaveJPG((folder_ / "x.jpg").string()), EngineError);
  RgbCanvas canvas(10, 10);
  EXPECT_THROW(engine_->PrintImageAt(canvas, 0, 0, 10, 10), EngineError);
  Variant image = Variant::fromBytes(std::vector<std::uint8_t>{7});
  // GetFingerImage reports false and leaves the caller's Variant exactly as given, here the single
  // byte 7.
  EXPECT_FALSE(engine_->GetFingerImage(image));
  EXPECT_EQ(image.bytes(), std::vector<std::uint8_t>{7});
  EXPECT_FALSE(engine_->AddImageFile(printPath(101, 1).string(), 500));  // not started: false, nothing read
}

TEST_F(EngineImages, ACapturedBufferGivesItsTemplateInEveryForm) {
  ASSERT_EQ(engine_->InitEngine(), 2);
  const std::vector<std::uint8_t> raw = rawPrint(101, 1);

  Variant result;
  const std::int32_t code = extract(raw, false, result);
  ASSERT_TRUE(result.isBytes());
  // The code returned for a plain capture equals the first byte of the template written to result.
  EXPECT_EQ(code, result.bytes()[0]);
  EXPECT_EQ(versionOf(result), 26);
  EXPECT_EQ(engine_->GetTemplate(), result);
  // A single OnFeatureInfo is raised, with quality 0 for this capture.
  EXPECT_EQ(log_.qualities(), std::vector<std::int32_t>{0});
  EXPECT_EQ(log_.count("capture"), 0);  // suppressed

  // The string form: the buffer in a string's UTF-16 storage.
  std::u16string text(raw.size() / 2 + 1, u'\0');
  std::memcpy(text.data(), raw.data(), raw.size());
  Variant fromString;
  EXPECT_EQ(engine_->ExtractImageFromURU(text, static_cast<std::int32_t>(raw.size()), false, fromString), code);
  EXPECT_EQ(fromString, result);

  // The byte-array form with a Size beyond the array: only the array is read.
  Variant fromTerminal;
  EXPECT_EQ(engine_->ExtractImageFromTerminal(Variant::fromBytes(raw), 1 << 30, false, fromTerminal), code);
  EXPECT_EQ(fromTerminal, result);

  // A header that does not fit the Size given: nothing is processed.
  Variant untouched = Variant::null();
  // One byte short of the real length, the header no longer fits, so the call returns 0 and result
  // keeps its null value.
  EXPECT_EQ(engine_->ExtractImageFromURU4000(Variant::fromBytes(raw), static_cast<std::int32_t>(raw.size()) - 1, false,
                                             untouched),
            0);
  EXPECT_TRUE(untouched.isNull());
  // Three feature events: one each for the URU4000, string and terminal forms. The refused call
  // raises none.
  EXPECT_EQ(log_.count("feature"), 3);
}

TEST_F(EngineImages, BufferLengthRulesHeaderlessTheBoundaryAndBase64Text) {
  ASSERT_EQ(engine_->InitEngine(), 2);
  Variant result;
  // 105704 bytes without a fitting header: a 292 x 362 image.
  std::vector<std::uint8_t> headerless = rawPrint(102, 1, 292, 362);
  // Dropping the 4-byte header leaves 292 * 362 = 105704 bytes of pixels, the one length taken as
  // a headerless image.
  headerless.erase(headerless.begin(), headerless.begin() + 4);
  ASSERT_EQ(headerless.size(), kHeaderlessImageBytes);
  // Exactly one feature event follows, from this headerless capture.
  EXPECT_GT(extract(headerless, false, result), 0);
  EXPECT_EQ(log_.count("feature"), 1);

  // A buffer of exactly kTextBufferLimit bytes returns 0 and raises no feature event.
  EXPECT_EQ(extract(std::vector<std::uint8_t>(kTextBufferLimit, 0x30), false, result), 0);
  EXPECT_EQ(log_.count("feature"), 1);  // the boundary length is refused unread

  // A raw buffer of a 480 x 480 image as Base64 text: longer than 222040 bytes.
  const std::string text = EncodeTemplateString(rawPrint(103, 1, 480, 480));
  ASSERT_GT(text.size(), kTextBufferLimit);
  std::vector<std::uint8_t> buffer(text.begin(), text.end());
  // The zero byte ends the text. The Base64 is decoded back into a raw buffer and processed like
  // the other forms.
  buffer.push_back(0);
  buffer.insert(buffer.end(), 64, 'Z');  // past the terminator: not read as text
  Variant fromText;
  EXPECT_GT(extract(buffer, false, fromText), 0);
  EXPECT_TRUE(fromText.isBytes());
  EXPECT_EQ(log_.count("feature"), 2);
}

TEST_F(EngineImages, AutoIdentificationFromBuffersAnswersWithTheArray) {
  ASSERT_EQ(engine_->InitEngine(), 2);
  const std::int32_t cache = engine_->CreateFPCacheDB();
  // The false passed here does not win: the autoIdentify argument of the extraction that follows
  // sets the engine flag.
  engine_->SetAutoIdentifyPara(false, cache, 10);
  Variant result;
  EXPECT_EQ(extract(rawPrint(104, 7), true, result), 0);
  EXPECT_TRUE(engine_->AutoIdentify());  // the flag given stays
  ASSERT_TRUE(result.isIntegers());
  // With an empty cache the extraction returns 0 and answers with an integer array led by -1. The
  // second entry is the 10 given to SetAutoIdentifyPara.
  EXPECT_EQ(result.integers(), (Variant::Integers{-1, 10, 0, 0}));

  ASSERT_EQ(engine_->AddRegTemplateToFPCacheDB(cache, 104, Variant::fromBytes(enrolledTemplate(104))), 1);
  // Once print 104 is in the cache, the same capture returns its id, and the array starts with
  // that id.
  EXPECT_EQ(extract(rawPrint(104, 7), true, result), 104);
  ASSERT_TRUE(result.isIntegers());
  EXPECT_EQ(result.integers()[0], 104);
  EXPECT_GE(result.integers()[1], 10);
}

TEST_F(EngineImages, EnrollmentFromBuffersReportsProgressThenCountsNothing) {
  ASSERT_EQ(engine_->InitEngine(), 2);
  engine_->BeginEnroll();
  Variant result = Variant::null();
  // During an enrollment each buffer returns the enrollment progress, 2 for each of the first two
  // prints.
  EXPECT_EQ(extract(rawPrint(101, 1), false, result), 2);
  EXPECT_EQ(extract(rawPrint(101, 2), false, result), 2);
  const std::int32_t last = extract(rawPrint(101, 3), false, result);
  // The third print completes the count of three. Either 0 or 1 is accepted, and the result is a
  // version-26 template.
  EXPECT_TRUE(last == 0 || last == 1) << last;
  EXPECT_TRUE(engine_->IsRegister());  // no event ends it
  EXPECT_EQ(engine_->EnrollIndex(), 0);
  EXPECT_EQ(versionOf(engine_->GetTemplate()), 26);
  // A fourth buffer after completion returns 3 and is not enrolled.
  EXPECT_EQ(extract(rawPrint(101, 4), false, result), 3);
  EXPECT_TRUE(result.isNull());  // never written during an enrollment
  EXPECT_EQ(log_.count("enroll"), 0);
}

TEST_F(EngineImages, TheLastImageIsSavedDrawnAndHandedOut) {
  ASSERT_EQ(engine_->InitEngine(), 2);
  Variant result;
  ASSERT_GT(extract(rawPrint(105, 1), false, result), 0);
  const fs::path bmp = folder_ / "last.bmp", jpg = folder_ / "last.jpg";
  engine_->SaveBitmap(bmp.string());
  engine_->SaveJPG(jpg.string());
  std::ifstream in(bmp, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  Variant image;
  ASSERT_TRUE(engine_->GetFingerImage(image));
  // GetFingerImage hands out the same bytes that SaveBitmap wrote.
  EXPECT_EQ(image.bytes(), file);
  const GreyBitmap current = engine_->state().CurrentImage;
  EXPECT_EQ(file, encodeBitmapFile(current));
  // 328 x 356 is the default size the engine keeps without a sensor.
  EXPECT_EQ(current.width, 328);
  EXPECT_EQ(current.height, 356);
  EXPECT_GT(fs::file_size(jpg), 1000u);
  // Saving into a folder that does not exist throws instead of returning.
  EXPECT_THROW(engine_->SaveJPG((folder_ / "missing" / "x.jpg").string()), EngineError);

  RgbCanvas canvas(420, 440, {250, 250, 250});
  // Draws the last image scaled to 164 x 178, half of 328 x 356, with its corner at (4, 4).
  engine_->PrintImageAt(canvas, 4, 4, 164, 178);
  engine_->PrintImageEllipseAt(canvas, 200, 20, 200, 400, 0x00804020);  // blue background
  // The colour is read with red in the low byte: 0x00804020 gives r 0x20, g 0x40, b 0x80. Pixel
  // (201, 21) is inside the box but outside the ellipse, so it shows the background.
  EXPECT_EQ(canvas.at(201, 21), (Rgb{0x20, 0x40, 0x80}));
  // The grey value of the image's first pixel lands on all three channels, so the red channel
  // alone is compared.
  EXPECT_EQ(canvas.at(4, 4).r, current.at(0, 0));
  const fs::path pictures = TAMSEK_TEST_OUTPUT_DIR;
  fs::create_directories(pictures);
  // The canvas is written as a PNG under the test output folder for inspection only. Nothing is
  // asserted about that file.
  cli::writePng((pictures / "engine_print_image.png").string(), canvas.width(), canvas.height(), 3,
                canvas.pixels().data());
}

TEST_F(EngineImages, PictureFilesAndBitmapsAreCheckedAndGiveNoTemplate) {
  ASSERT_EQ(engine_->InitEngine(), 2);
  // Even with a started engine, a readable print file gives false.
  EXPECT_FALSE(engine_->AddImageFile(printPath(101, 1).string(), 500));
  EXPECT_FALSE(engine_->AddImageFile((folder_ / "missing.bmp").string(), 500));
  std::ofstream(folder_ / "junk.jpg") << "not a picture";
  // A file that is present but is not a picture throws, where a missing file only gives false.
  EXPECT_THROW(engine_->AddImageFile((folder_ / "junk.jpg").string(), 500), EngineError);
  EXPECT_FALSE(engine_->AddBitmap(GreyBitmap(640, 480, 128), 10, 10, 10, 200, 500));
  // None of the refused pictures or bitmaps leaves a template behind.
  EXPECT_TRUE(engine_->GetTemplate().isNull());
}

}  // namespace
}  // namespace tamsek::engine::test

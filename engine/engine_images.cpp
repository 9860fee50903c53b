// The engine's image members: drawing the last image on a device context,
// saving it as a bitmap or JPEG file, and the images the host hands over
// (raw buffers, picture files, bitmaps).
#include <mutex>

#include "engine/engine.h"
#include "engine/image_buffer.h"
#include "engine/image_export.h"
#include "engine/picture_import.h"

namespace tamsek::engine {

namespace {

// The engine as extractFromBuffer drives it: the image goes through the image
// flow with enroll and capture events suppressed.
class EngineBufferTarget final : public BufferImageTarget {
 public:
  // Keeps references to the engine state and the caller's result, so it must not outlive the
  // extractFromBuffer call that builds it.
  EngineBufferTarget(EngineState& s, sensor::TURUManager* manager, Variant& result)
      : s_(s), manager_(manager), result_(result) {}
  void setAutoIdentify(bool on) override { s_.AutoIdentify = on; }
  void stopCapture() override {
    // StopCapture is called only when a manager exists and its StopFlag reads zero.
    if (manager_ != nullptr && manager_->StopFlag() == 0) manager_->StopCapture();
  }
  bool enrolling() const override { return s_.IsRegister; }
  int enrollIndex() const override { return s_.EnrollIndex; }
  bool captureCancelled() const override { return s_.CaptureCancelled; }
  // SilentProcessing is raised only for the duration of ProcessImage, which runs at
  // kBufferResolution under the state's current generation.
  void processSilently(const GreyBitmap& image) override {
    s_.SilentProcessing = true;
    s_.ProcessImage(image, kBufferResolution, s_.currentGeneration());
    s_.SilentProcessing = false;
  }
  // Read under dataMutex, this returns the first integer for an integer variant or the first byte
  // for a non-empty byte variant, and nothing otherwise.
  std::optional<std::int32_t> currentTemplateHead() const override {
    std::lock_guard lock(s_.dataMutex);
    const Variant& t = s_.CurrentTemplate;
    if (t.isIntegers()) return t.integers()[0];
    if (t.isBytes() && !t.bytes().empty()) return t.bytes()[0];
    return std::nullopt;
  }
  // Copying under dataMutex gives result a consistent snapshot even while processing replaces
  // CurrentTemplate.
  void publishCurrentTemplate() override {
    std::lock_guard lock(s_.dataMutex);
    result_ = s_.CurrentTemplate;
  }

 private:
  EngineState& s_;
  sensor::TURUManager* manager_;
  Variant& result_;
};

}  // namespace

// Returns a copy taken under dataMutex, so drawing and saving work without holding the lock.
// Throws when there is no image.
GreyBitmap TVXFPEng::requireImage() const {
  std::lock_guard lock(s_->dataMutex);
  if (s_->CurrentImage.empty()) throw EngineError("there is no image yet (InitEngine or a processed image)");
  return s_->CurrentImage;
}

void TVXFPEng::PrintImageAt(DeviceContext& dc, std::int32_t x, std::int32_t y, std::int32_t width,
                            std::int32_t height) const {
  printImageAt(dc, requireImage(), x, y, width, height);
}

void TVXFPEng::PrintImageEllipseAt(DeviceContext& dc, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height, std::uint32_t bkColor) const {
  printImageEllipseAt(dc, requireImage(), x, y, width, height, rgbFromColorRef(bkColor));
}

void TVXFPEng::SaveBitmap(std::string_view fileName) const {
  if (!writeBitmapFile(std::string(fileName), requireImage()))
    throw EngineError("cannot write bitmap file: " + std::string(fileName));
}

void TVXFPEng::SaveJPG(std::string_view fileName) const {
  if (!writeJpegFile(std::string(fileName), requireImage()))
    throw EngineError("cannot write JPEG file: " + std::string(fileName));
}

// Unlike requireImage, a missing image yields false rather than an exception. The copy is made
// under the lock and encoded after the lock is released.
bool TVXFPEng::GetFingerImage(Variant& image) const {
  GreyBitmap current;
  {
    std::lock_guard lock(s_->dataMutex);
    if (s_->CurrentImage.empty()) return false;
    current = s_->CurrentImage;
  }
  image = Variant::fromBytes(encodeBitmapFile(current));
  return true;
}

std::int32_t TVXFPEng::extractFromBuffer(std::span<const std::uint8_t> buffer, bool autoIdentify, Variant& result) {
  // Checked before any bytes are converted, so a call before InitEngine throws without touching
  // the state.
  if (!manager_) throw EngineError("the engine is not started (InitEngine)");
  const std::vector<std::uint8_t> bytes = bufferImageBytes(buffer);
  EngineBufferTarget target(*s_, manager_.get(), result);
  return engine::extractFromBuffer(bytes, autoIdentify, target);
}

std::int32_t TVXFPEng::ExtractImageFromURU4000(const Variant& buffer, std::int32_t size, bool autoIdentify,
                                               Variant& result) {
  const std::vector<std::uint8_t> data = buffer.storage();
  // The variant's bytes and the caller's size go through boundedBytes before extraction. The URU
  // and terminal members differ only in how the buffer arrives.
  return extractFromBuffer(boundedBytes(data, size), autoIdentify, result);
}

std::int32_t TVXFPEng::ExtractImageFromURU(std::u16string_view buffer, std::int32_t size, bool autoIdentify,
                                           Variant& result) {
  return extractFromBuffer(utf16StorageBytes(buffer, size), autoIdentify, result);
}

std::int32_t TVXFPEng::ExtractImageFromTerminal(const Variant& image, std::int32_t size, bool autoIdentify,
                                                Variant& result) {
  const std::vector<std::uint8_t> data = image.storage();
  return extractFromBuffer(boundedBytes(data, size), autoIdentify, result);
}

bool TVXFPEng::AddImageFile(std::string_view fileName, std::int32_t) {
  std::error_code ec;
  // An invalid engine or a missing or non-regular file returns false without raising, and the
  // error_code overload keeps is_regular_file from throwing. An existing file that fails to load
  // throws with the loader's message.
  if (!s_->EngineValid || !std::filesystem::is_regular_file(std::filesystem::path(fileName), ec)) return false;
  GreyBitmap picture;
  std::string error;
  if (!loadPictureFile(std::string(fileName), picture, error)) throw EngineError(error);
  return false;  // the picture is checked and converted only; no template comes of it
}

bool TVXFPEng::AddBitmap(GreyBitmap bitmap, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                         std::int32_t) {
  // An invalid engine returns false before the region is taken; the unnamed trailing int is
  // ignored, as in AddImageFile.
  if (!s_->EngineValid) return false;
  const GreyBitmap region = validRegion(bitmap, x1, y1, x2, y2);
  (void)region;  // converted only; no template comes of it
  return false;
}

}  // namespace tamsek::engine

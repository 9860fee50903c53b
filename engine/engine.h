// TVXFPEng: the engine of one control instance. It holds the control's
// properties and state, owns the sensor manager (created by the first
// InitEngine, freed by EndEngine) and the algorithm context, turns sensor
// images into templates and raises the control's events.
//
// Threads. The thread that constructs the engine owns it and its message
// window: every member is called on that thread, and every event is raised on
// it, from the window's messages, when the thread pumps them (window().pump()
// or its own message loop). The capture thread of the sensor manager processes
// each image (ProcessImage, ExtractAndDispatch, HandleSample) and reports
// through the private messages:
//   posted (the capture thread goes on):  1224 restart capture, 1225
//     OnImageReceived, 1324 OnFingerTouching, 1325 OnFingerLeaving, 1425 fetch
//     the sensor image;
//   sent (the capture thread waits until the owner has raised the events):
//     1226 OnFeatureInfo, 1227 OnEnrollToFile and OnEnroll, 1228
//     OnCaptureToFile and OnCapture.
// Handlers may call members, but must not end or destroy the engine.
//
// A host thread that never pumps: the capture thread then waits in its first
// sent message. EndEngine (and the destructor, which calls it) releases it at
// once: the image it was processing is dropped, nothing more is raised for it,
// and the manager then stops capture (waiting at most 3000 ms for the thread
// to leave, and as long again after closing the sensor when the thread is
// stuck inside the capture library). A thread still inside a library after
// that keeps what it uses alive and frees it when it leaves; EndEngine and the
// destructor return all the same.
//
// Ownership: events receive the engine and variants by reference for the
// duration of the call; a handler keeps what it needs by copying. Results that
// the control reports as errors are thrown as EngineError (template_files.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cache_operations.h"
#include "engine/drawing.h"
#include "engine/engine_state.h"
#include "engine/template_files.h"
#include "engine/variant.h"
#include "engine/verify_operations.h"
#include "platform/message_window.h"

namespace tamsek::engine {

class TVXFPEng;

// The control's event types (the sender is the engine).
using TSensorsActionEvent = std::function<void(TVXFPEng& sender, bool actionResult, const Variant& templ)>;
using TSensorImageInfoEvent = std::function<void(TVXFPEng& sender, std::int16_t& imageValid)>;
using TSensorFeatureInfoEvent = std::function<void(TVXFPEng& sender, std::int32_t quality)>;
using TSensorsActionFileEvent = std::function<void(TVXFPEng& sender, bool actionResult)>;
using TNotifyEvent = std::function<void(TVXFPEng& sender)>;

class TVXFPEng {
 public:
  // `libraryFolder`: where vxfpCap, fpslib and mi are loaded from; by default
  // the folder of the module that holds the engine.
  explicit TVXFPEng(std::filesystem::path libraryFolder = defaultLibraryFolder());
  // EndEngine, then everything else the engine holds is released.
  ~TVXFPEng();
  TVXFPEng(const TVXFPEng&) = delete;
  TVXFPEng& operator=(const TVXFPEng&) = delete;

  static std::filesystem::path defaultLibraryFolder();

  // --- lifecycle ---
  // 0 sensor open and capturing (or already started); 2 no sensor at
  // SensorIndex (images from the host can still be processed); -1 / -2 only
  // with FPEngineVersion "10": the second-generation library is missing or
  // failed to initialise (with another version that result is ReservedParam).
  std::int32_t InitEngine();
  void EndEngine();

  // --- published properties ---
  std::int32_t EnrollCount() const { return s_->EnrollCount; }
  void SetEnrollCount(std::int32_t value);  // clamped to 1..4; ignored during an enrollment
  std::int32_t SensorIndex() const { return sensorIndex_; }
  void SetSensorIndex(std::int32_t value) { sensorIndex_ = value; }
  std::int32_t Threshold() const { return s_->Threshold; }
  void SetThreshold(std::int32_t value);  // outside 1..100: 10; else also the library's threshold (value + 20)
  std::int32_t OneToOneThreshold() const { return oneToOneThreshold_; }
  void SetOneToOneThreshold(std::int32_t value);  // outside 1..100: 10
  const std::string& VerTplFileName() const { return verTplFileName_; }
  void SetVerTplFileName(std::string value) { verTplFileName_ = std::move(value); }
  const std::string& RegTplFileName() const { return regTplFileName_; }
  void SetRegTplFileName(std::string value) { regTplFileName_ = std::move(value); }
  bool ForceSecondMatch() const { return forceSecondMatch_; }
  void SetForceSecondMatch(bool value) { forceSecondMatch_ = value; }
  bool AutoIdentify() const { return s_->AutoIdentify; }
  void SetAutoIdentify(bool value) { s_->AutoIdentify = value; }
  bool IsImageChange() const { return s_->IsImageChange; }
  void SetIsImageChange(bool value) { s_->IsImageChange = value; }

  // --- state ---
  bool EngineValid() const { return s_->EngineValid; }
  bool Active() const { return s_->Active; }
  bool IsRegister() const { return s_->IsRegister; }
  std::int32_t EnrollIndex() const { return s_->EnrollIndex; }
  std::int32_t ImageWidth() const { return imageWidth_; }
  std::int32_t ImageHeight() const { return imageHeight_; }
  std::string FPEngineVersion() const { return s_->version(); }
  void SetFPEngineVersion(std::string value);
  std::int32_t TemplateLen() const { return templateLen_; }
  std::int32_t LastQuality() const { return s_->LastQuality; }
  std::int32_t LowestQuality() const { return s_->LowestQuality; }
  void SetLowestQuality(std::int32_t value) { s_->LowestQuality = value; }
  std::int32_t FakeFunOn() const { return s_->FakeFunOn; }
  void SetFakeFunOn(std::int32_t value);
  std::int32_t ReservedParam() const { return reservedParam_; }
  std::int32_t IsSupportAuxDevice() const { return isSupportAuxDevice_; }
  std::int32_t VerScore() const { return s_->VerScore; }
  // Sensor getters: the count while EngineValid, the texts while Active; else 0 / "".
  std::int32_t SensorCount() const;
  std::string SensorSN() const;
  std::string Vendor() const;
  std::string ProduceName() const;

  // --- enrollment and capture ---
  void BeginEnroll();
  void CancelEnroll();
  void BeginCapture();
  void CancelCapture();

  // Processes an image handed over by the host (owner thread): ProcessImage at
  // `resolution` and the rest of the image flow, its sent messages handled at
  // once. SilentProcessing, set by the caller, suppresses the enrollment and
  // capture events.
  void ProcessImage(const GreyBitmap& bitmap, int resolution);

  // --- templates held by the engine ---
  Variant GetTemplate() const;     // CurrentTemplate
  Variant GetVerTemplate() const;  // CurrentVerTemplate

  // --- template strings, files and conversions ---
  // Members that need the appended block's size (CompressTemplate,
  // ConvertToTamsek) throw EngineError before InitEngine and after EndEngine;
  // members that read a file throw EngineError when it cannot be read.
  bool EncodeTemplate(const Variant& source, std::string& dest) const;
  std::string EncodeTemplate1(const Variant& source) const;
  bool DecodeTemplate(std::string_view source, Variant& dest) const;
  Variant DecodeTemplate1(std::string_view source) const;
  std::string GetTemplateAsString() const;
  Variant GetTemplateEx(std::string_view version) const;
  Variant GetVerTemplateEx(std::string_view version) const;
  std::string GetTemplateAsStringEx(std::string_view version) const;
  bool SaveTemplate(std::string_view fileName, const Variant& templ) const;
  // Decodes and writes; throws EngineError when the file cannot be written.
  void SaveTemplateStr(std::string_view fileName, std::string_view templateStr) const;
  bool IsOneToOneTemplate(const Variant& templ) const;
  bool IsOneToOneTemplateStr(std::string_view templateStr) const;
  bool IsOneToOneTemplateFile(std::string_view fileName) const;
  void ModifyTemplate(Variant& templ, bool oneToOne) const;
  void ModifyTemplateStr(std::string& templateStr, bool oneToOne) const;
  // Reads, modifies and writes back; throws EngineError when it cannot read or write.
  void ModifyTemplateFile(std::string_view fileName, bool oneToOne) const;
  std::int32_t SetTemplateLen(Variant& templ, std::int32_t length) const;
  Variant CompressTemplate(std::string_view templateStr) const;
  Variant ConvertAttTemplate(const Variant& templ) const;
  Variant ConvertToTamsek(const Variant& templ) const;

  // --- caches and identification (engine_caches.cpp) ---
  // Each member works on the own algorithm with the caches this engine
  // created, or, with FPEngineVersion "10", on the second-generation
  // library's single cache (which has no handle); the Ex members drive both.
  // A handle this engine did not create or already freed (0 included) names
  // no cache: adding and removing give 0, counts 0, identification -1.
  // Freeing the cache that automatic identification points at clears that
  // link. Members that read a file throw EngineError when it cannot be read;
  // the generation-9 identification members throw it before InitEngine and
  // after EndEngine.
  std::int32_t CreateFPCacheDB();
  std::int32_t CreateFPCacheDBEx();
  void FreeFPCacheDB(std::int32_t handle);
  void FreeFPCacheDBEx(std::int32_t handle);
  std::int32_t AddRegTemplateToFPCacheDB(std::int32_t handle, std::int32_t fpid, const Variant& templ);
  std::int32_t AddRegTemplateFileToFPCacheDB(std::int32_t handle, std::int32_t fpid, std::string_view fileName);
  std::int32_t AddRegTemplateStrToFPCacheDB(std::int32_t handle, std::int32_t fpid, std::string_view templateStr);
  // template10 goes to the library's cache and template9 to the own cache,
  // each when given (not null). The result is the own add's (1/0) when
  // template9 is given, else the library's; a failed library add is reported
  // (its negative result, -1 when the library cannot be called) either way.
  std::int32_t AddRegTemplateToFPCacheDBEx(std::int32_t handle, std::int32_t fpid, const Variant& template9,
                                           const Variant& template10);
  std::int32_t AddRegTemplateFileToFPCacheDBEx(std::int32_t handle, std::int32_t fpid, std::string_view file9,
                                               std::string_view file10);
  std::int32_t AddRegTemplateStrToFPCacheDBEx(std::int32_t handle, std::int32_t fpid, std::string_view str9,
                                              std::string_view str10);
  std::int32_t RemoveRegTemplateFromFPCacheDB(std::int32_t handle, std::int32_t fpid);
  std::int32_t RemoveRegTemplateFromFPCacheDBEx(std::int32_t handle, std::int32_t fpid);
  void GetTemplateCount(std::int32_t handle, std::int32_t& oneToOneCount, std::int32_t& totalCount);
  // FPID or -1. Score: the minimum score in, the best score out (tenths of the
  // matcher's score); VerScore takes it when the probe reads.
  std::int32_t IdentificationInFPCacheDB(std::int32_t handle, const Variant& templ, std::int32_t& score,
                                         std::int32_t& processed);
  std::int32_t IdentificationFromFileInFPCacheDB(std::int32_t handle, std::string_view fileName, std::int32_t& score,
                                                 std::int32_t& processed);
  std::int32_t IdentificationFromStrInFPCacheDB(std::int32_t handle, std::string_view templateStr,
                                                std::int32_t& score, std::int32_t& processed);
  void SetAutoIdentifyPara(bool autoIdentify, std::int32_t handle, std::int32_t score);

  // --- one-to-one verification (engine_caches.cpp) ---
  // Match when the matcher's score reaches Threshold x 10 (VerScore: the score
  // / 10), or when the second-generation library says so (VerScore: 0).
  // regFeatureChanged is false afterwards; the registration template is never
  // changed. doLearning is accepted and not used. VerFinger throws EngineError
  // before InitEngine (generation 9); the file and string forms give false on
  // any error.
  bool VerFinger(const Variant& regTemplate, const Variant& verTemplate, bool doLearning, bool& regFeatureChanged);
  bool VerRegFingerFile(std::string_view regTemplateFile, const Variant& verTemplate, bool doLearning,
                        bool& regFeatureChanged);
  bool VerFingerFromFile(std::string_view regTemplateFile, std::string_view verTemplateFile, bool doLearning,
                         bool& regFeatureChanged);
  bool VerFingerFromStr(std::string& regTemplateStr, std::string_view verTemplateStr, bool doLearning,
                        bool& regFeatureChanged);
  // Ignored during an enrollment; the security is clamped to 0..2. Stored and
  // reported only.
  void SetOneToOnePara(std::int32_t doLearning, std::int32_t matchSecurity);
  bool OneToOneLearning() const { return oneToOne_.learning; }
  std::int32_t MatchSecurity() const { return oneToOne_.matchSecurity; }

  // --- image display, export and import (engine_images.cpp) ---
  // Drawing and saving need CurrentImage (after the first start or processed
  // image) and throw EngineError without it; saving also when the file cannot
  // be written.
  void PrintImageAt(DeviceContext& dc, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) const;
  // bkColor: 0x00BBGGRR.
  void PrintImageEllipseAt(DeviceContext& dc, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, std::uint32_t bkColor) const;
  void SaveBitmap(std::string_view fileName) const;
  void SaveJPG(std::string_view fileName) const;
  // The bytes SaveBitmap would write; false (image unchanged) without CurrentImage.
  bool GetFingerImage(Variant& image) const;
  void SetImageDirection(bool isImageChange) { s_->IsImageChange = isImageChange; }
  // Process a raw image buffer (image_buffer.h) silently: the result code
  // and, for a capture, `result` = CurrentTemplate. Size is never trusted
  // beyond the data given. Throw EngineError before InitEngine.
  std::int32_t ExtractImageFromURU4000(const Variant& buffer, std::int32_t size, bool autoIdentify, Variant& result);
  std::int32_t ExtractImageFromURU(std::u16string_view buffer, std::int32_t size, bool autoIdentify,
                                   Variant& result);
  std::int32_t ExtractImageFromTerminal(const Variant& image, std::int32_t size, bool autoIdentify, Variant& result);
  // Always false; an existing file that no reader understands throws EngineError.
  bool AddImageFile(std::string_view fileName, std::int32_t dpi);
  // Always false: the bitmap (taken over) is checked and converted only.
  bool AddBitmap(GreyBitmap bitmap, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                 std::int32_t dpi);

  // --- events (raised on the owner thread, only when assigned) ---
  TSensorsActionEvent OnEnroll;
  TSensorsActionEvent OnCapture;
  TSensorImageInfoEvent OnImageReceived;
  TSensorFeatureInfoEvent OnFeatureInfo;
  TSensorsActionFileEvent OnEnrollToFile;
  TSensorsActionFileEvent OnCaptureToFile;
  TNotifyEvent OnFingerTouching;
  TNotifyEvent OnFingerLeaving;

  // The engine's message window (owner thread): hosts without a system
  // message loop pump it.
  platform::MessageWindow& window() { return *window_; }
  platform::WindowHandle Handle() const { return window_->handle(); }

  // For the engine's own units and tests.
  EngineState& state() { return *s_; }
  const EngineState& state() const { return *s_; }
  sensor::TURUManager* manager() { return manager_.get(); }
  // The template limit of the open manager; throws EngineError without one.
  int RequireTemplateLimit() const;

 private:
  std::intptr_t handleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
  std::intptr_t raiseSent(std::uint32_t message, std::uintptr_t wParam);
  void enrollmentEnd(bool success);
  void captureEnd();

  const std::filesystem::path libraryFolder_;
  std::shared_ptr<EngineState> s_;
  std::unique_ptr<sensor::TURUManager> manager_;
  std::unique_ptr<platform::MessageWindow> window_;  // declared last: destroyed first
  std::uint64_t managerGeneration_ = 0;              // generation the manager's images belong to

  std::int32_t sensorIndex_ = 0;
  std::int32_t oneToOneThreshold_ = 10;
  std::string verTplFileName_, regTplFileName_;
  bool forceSecondMatch_ = false;
  std::int32_t imageWidth_ = 0, imageHeight_ = 0;
  std::int32_t templateLen_ = 1152;
  std::int32_t reservedParam_ = 0;
  std::int32_t isSupportAuxDevice_ = 0;

  // The side an operation works on, and the library kept alive meanwhile.
  struct Side {
    std::shared_ptr<sensor::AlgorithmLibrary> library;
    MatchingSide matching;
  };
  Side side() const;
  std::int32_t addEx(std::int32_t handle, std::int32_t fpid, std::optional<std::vector<std::uint8_t>> template9,
                     std::optional<std::vector<std::uint8_t>> template10);
  std::int32_t identifyArray(std::int32_t handle, std::span<const std::uint8_t> array, std::int32_t& score,
                             std::int32_t& processed);
  VerifyResult verifyArrays(std::span<const std::uint8_t> reg, std::span<const std::uint8_t> ver);
  std::int32_t extractFromBuffer(std::span<const std::uint8_t> buffer, bool autoIdentify, Variant& result);
  GreyBitmap requireImage() const;

  CacheOperations cacheOps_{s_->caches, s_->IdentifyCache, s_->IdentifyScore};
  OneToOneSettings oneToOne_;
};

}  // namespace tamsek::engine

/*
 * Runs one control instance: the constructor creates the shared EngineState and a message window
 * whose messages go to handleMessage. InitEngine creates the sensor manager on its first call,
 * opens the sensor and loads or reuses the second-generation library, and EndEngine takes all of
 * this down again. The capture thread reaches the owner thread only through window messages;
 * handleMessage raises the events, and for sent messages it completes the pending call so that the
 * waiting thread can continue. A generation counter in EngineState marks messages and images from
 * a manager that has already been ended, and these are then dropped.
 */
#include "engine/engine.h"

#include <utility>

#include "platform/library.h"

namespace tamsek::engine {

namespace {
constexpr std::int32_t kThresholdDefault = 10;
constexpr std::int32_t kLibraryThresholdOffset = 20;  // the library's threshold is ours + 20

// Example: 0 or 101 gives 10, while 50 stays 50.
std::int32_t thresholdOrDefault(std::int32_t value) { return value < 1 || value > 100 ? kThresholdDefault : value; }
}  // namespace

std::filesystem::path TVXFPEng::defaultLibraryFolder() {
  // The address of a function in this module identifies the module whose folder is returned.
  return platform::moduleFolder(reinterpret_cast<const void*>(&TVXFPEng::defaultLibraryFolder));
}

TVXFPEng::TVXFPEng(std::filesystem::path libraryFolder)
    : libraryFolder_(std::move(libraryFolder)), s_(std::make_shared<EngineState>()) {
  window_ = std::make_unique<platform::MessageWindow>(
      [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
        return handleMessage(message, wParam, lParam);
      });
  s_->owner = std::this_thread::get_id();
  s_->window = window_->handle();
  // The window exists by this point and is released by its unique_ptr when the constructor throws.
  if (s_->AlgorithmContext == nullptr) throw EngineError("cannot create the algorithm context");
}

TVXFPEng::~TVXFPEng() {
  EndEngine();
  s_->advanceGeneration();  // nothing of this engine is raised any more
  // The window is destroyed before the remaining members, so no further message can reach
  // handleMessage while they are being torn down.
  window_.reset();
}

// ---------------------------------------------------------------------------
// Lifecycle

std::int32_t TVXFPEng::InitEngine() {
  EngineState& s = *s_;
  reservedParam_ = 0;
  s.LastQuality = 0;
  if (!manager_) {
    manager_ = std::make_unique<sensor::TURUManager>(libraryFolder_);
    managerGeneration_ = s.currentGeneration();
    std::weak_ptr<EngineState> weak = s_;
    const std::uint64_t gen = managerGeneration_;
    // The callback keeps only a weak reference, so an image that arrives after the state is gone
    // is dropped, and it passes along the generation in which this manager was created.
    manager_->SetOnImage([weak, gen](std::uint8_t* buffer) {
      if (std::shared_ptr<EngineState> state = weak.lock()) state->HandleSensorImage(buffer, gen);
    });
    std::lock_guard lock(s.managerMutex);
    // The manager is published under managerMutex only after its image callback has been set.
    s.manager = manager_.get();
  }
  std::int32_t result = 0;
  if (!s.EngineValid) {
    manager_->SetFakeFunOn(s.FakeFunOn);
    result = manager_->OpenSensor(sensorIndex_);
    // Result 2 (no sensor at SensorIndex) still copies the sensor's sizes and properties.
    if (result == 0 || result == 2) {
      manager_->SetNotifyWindow(window_->handle());
      imageWidth_ = manager_->ImageWidth;
      imageHeight_ = manager_->ImageHeight;
      isSupportAuxDevice_ = manager_->AuxDeviceSupport;
      s.imageWidth = imageWidth_;
      s.imageHeight = imageHeight_;
      s.rawWidth = manager_->RawWidth;
      s.rawHeight = manager_->RawHeight;
      s.dpi = manager_->Dpi;
      s.productId = manager_->ProductId;
      s.templateLimit = manager_->TemplateLimit;
      s.sensorOpened = manager_->SensorOpened;
      std::lock_guard lock(s.dataMutex);
      // A white image of the sensor's size is created only when none exists yet, so an existing
      // image survives a restart.
      if (s.CurrentImage.empty()) s.CurrentImage = GreyBitmap(imageWidth_, imageHeight_, 255);
    }
  }
  // Example: result 2 gives EngineValid true and Active false; result 1 clears both. Once the
  // engine is valid, a later call leaves result at 0.
  s.EngineValid = result != 1;
  s.Active = result == 0;
  if (result != 2) {
    // The library stays loaded once it has a context; a failed load is tried again.
    std::shared_ptr<sensor::AlgorithmLibrary> library = s.algorithmLibrary();
    std::int32_t loaded = 0;
    // When the library already has a context, loaded stays 0, so only the threshold below is
    // applied again.
    if (!library || library->context == 0) {
      const sensor::ControlImageSize& size = sensor::controlImageSize();
      std::unique_ptr<sensor::AlgorithmLibrary> fresh =
          sensor::AlgorithmLibrary::load(libraryFolder_, size.width, size.height, loaded);
      std::lock_guard lock(s.dataMutex);
      s.library = std::move(fresh);
      library = s.library;
    }
    if (loaded == 0 && library && library->TAMSEK_MATCHINGPARAM != nullptr && library->context != 0)
      library->TAMSEK_MATCHINGPARAM(library->context, 0, s.Threshold + kLibraryThresholdOffset);
    // The load result becomes the return value only for version "10"; otherwise it is reported
    // through ReservedParam.
    if (FPEngineVersion() == "10") {
      result = loaded;
    } else {
      reservedParam_ = loaded;
    }
  }
  return result;
}

void TVXFPEng::EndEngine() {
  EngineState& s = *s_;
  // A capture thread waiting for a sent message gives up now; its image is dropped.
  s.advanceGeneration();
  {
    std::lock_guard lock(s.managerMutex);
    // Clearing the published pointer before destroying the manager keeps other threads from
    // reaching a destroyed object through s.manager.
    s.manager = nullptr;
  }
  manager_.reset();  // stops capture and closes the sensor
  {
    std::lock_guard lock(s.processMutex);
    for (auto& buffer : s.SampleTemplates10) buffer.reset();
  }
  s.EngineValid = false;
  s.Active = false;
  s.sensorOpened = false;
}

// ---------------------------------------------------------------------------
// Properties

void TVXFPEng::SetEnrollCount(std::int32_t value) {
  if (s_->IsRegister) return;
  // Example: 0 gives 1, and anything above kMaxEnrollSamples gives kMaxEnrollSamples.
  s_->EnrollCount = value <= 0 ? 1 : (value > kMaxEnrollSamples ? kMaxEnrollSamples : value);
}

void TVXFPEng::SetThreshold(std::int32_t value) {
  // An out-of-range value resets only the engine's own threshold; the library keeps its earlier
  // setting.
  if (value < 1 || value > 100) {
    s_->Threshold = kThresholdDefault;
    return;
  }
  s_->Threshold = value;
  std::shared_ptr<sensor::AlgorithmLibrary> library = s_->algorithmLibrary();
  if (library && library->context != 0 && library->TAMSEK_MATCHINGPARAM != nullptr)
    library->TAMSEK_MATCHINGPARAM(library->context, 0, value + kLibraryThresholdOffset);
}

void TVXFPEng::SetOneToOneThreshold(std::int32_t value) { oneToOneThreshold_ = thresholdOrDefault(value); }

void TVXFPEng::SetFPEngineVersion(std::string value) {
  std::lock_guard lock(s_->dataMutex);
  s_->FPEngineVersion = std::move(value);
}

void TVXFPEng::SetFakeFunOn(std::int32_t value) {
  s_->FakeFunOn = value;
  // Before the engine is valid the value is only stored, and InitEngine passes it to the manager.
  if (s_->EngineValid && manager_) manager_->SetFakeFunOn(value);
}

std::int32_t TVXFPEng::SensorCount() const { return s_->EngineValid && manager_ ? manager_->SensorCount : 0; }
std::string TVXFPEng::SensorSN() const { return s_->Active && manager_ ? manager_->SerialNumber : std::string(); }
std::string TVXFPEng::Vendor() const { return s_->Active && manager_ ? manager_->Vendor : std::string(); }
std::string TVXFPEng::ProduceName() const { return s_->Active && manager_ ? manager_->ProductName : std::string(); }

int TVXFPEng::RequireTemplateLimit() const {
  if (!manager_) throw EngineError("the engine is not started (InitEngine)");
  return manager_->TemplateLimit;
}

// ---------------------------------------------------------------------------
// Enrollment and capture

void TVXFPEng::BeginEnroll() {
  // IsRegister is lowered while EnrollIndex is reset and raised only afterwards, so the new
  // enrollment is never seen with the old index.
  s_->IsRegister = false;
  s_->EnrollIndex = s_->EnrollCount.load();
  s_->IsRegister = true;
  s_->CaptureCancelled = false;
}

void TVXFPEng::CancelEnroll() { s_->IsRegister = false; }

void TVXFPEng::BeginCapture() {
  if (!s_->EngineValid || !manager_) return;
  s_->CaptureCancelled = false;
  manager_->StartCapture();
}

void TVXFPEng::CancelCapture() {
  if (!s_->EngineValid || !manager_) return;
  s_->CaptureCancelled = true;
  manager_->StopCapture();
}

void TVXFPEng::ProcessImage(const GreyBitmap& bitmap, int resolution) {
  // The current generation is passed, so this image is never treated as stale.
  s_->ProcessImage(bitmap, resolution, s_->currentGeneration());
}

Variant TVXFPEng::GetTemplate() const {
  std::lock_guard lock(s_->dataMutex);
  return s_->CurrentTemplate;
}

Variant TVXFPEng::GetVerTemplate() const {
  std::lock_guard lock(s_->dataMutex);
  return s_->CurrentVerTemplate;
}

// ---------------------------------------------------------------------------
// Messages (owner thread)

std::intptr_t TVXFPEng::handleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (message) {
    case WM_VX_RESTART:
      // A restart of a manager that EndEngine has since replaced is dropped.
      if (manager_ && static_cast<std::uint64_t>(lParam) == managerGeneration_ && !s_->stale(managerGeneration_))
        manager_->RestartCapture();
      return 0;
    case WM_VX_IMAGE: {
      // -1 is the true value the handler sees, and the handler may change it; the value it leaves
      // is returned as the message's result.
      std::int16_t valid = -1;  // true
      if (OnImageReceived) OnImageReceived(*this, valid);
      return valid;
    }
    case WM_VX_FEATURE:
    case WM_VX_ENROLLED:
    case WM_VX_CAPTURED: {
      // A message sent by the owner itself has no pending call to claim and is raised directly.
      if (lParam == 0) return raiseSent(message, wParam);  // sent by the owner thread itself
      std::shared_ptr<EngineState::PendingCall> call = s_->claimCall(lParam);
      if (!call) return 0;  // the sender gave up (EndEngine): nothing is raised
      std::intptr_t result = 0;
      try {
        result = raiseSent(message, wParam);
      } catch (...) {
        // The call is completed even when a handler throws, so the waiting capture thread is
        // released before the exception travels on.
        s_->completeCall(call, 0);
        throw;
      }
      s_->completeCall(call, result);
      return result;
    }
    case WM_VX_TOUCH:
      if (OnFingerTouching) OnFingerTouching(*this);
      return 0;
    case WM_VX_LEAVE:
      if (OnFingerLeaving) OnFingerLeaving(*this);
      return 0;
    case WM_VX_SENSORIMAGE:
      // Fetching happens only while the manager holds a device handle above 0.
      if (manager_ && manager_->DeviceHandle > 0) manager_->FetchImage();
      return 0;
    default:
      return 0;
  }
}

std::intptr_t TVXFPEng::raiseSent(std::uint32_t message, std::uintptr_t wParam) {
  switch (message) {
    case WM_VX_FEATURE:
      // Passing wParam through intptr_t keeps the sign of a negative quality.
      if (OnFeatureInfo) OnFeatureInfo(*this, static_cast<std::int32_t>(static_cast<std::intptr_t>(wParam)));
      return 0;
    case WM_VX_ENROLLED:
      if (!s_->SilentProcessing) enrollmentEnd(wParam == 1);
      return 0;
    case WM_VX_CAPTURED:
      if (!s_->SilentProcessing) captureEnd();
      return 0;
    default:
      return 0;
  }
}

void TVXFPEng::enrollmentEnd(bool success) {
  const Variant templ = GetTemplate();
  if (OnEnrollToFile) {
    // The template file is written only for a successful enrollment with a non-blank name, and
    // before OnEnrollToFile runs.
    if (success && !trimBlanks(regTplFileName_).empty()) WriteTemplateFile(regTplFileName_, templ.storage());
    OnEnrollToFile(*this, success);
  }
  if (OnEnroll) OnEnroll(*this, success, templ);
}

void TVXFPEng::captureEnd() {
  const Variant templ = GetTemplate();
  if (OnCaptureToFile) {
    // A capture writes the file whenever the name is non-blank and always reports success.
    if (!trimBlanks(verTplFileName_).empty()) WriteTemplateFile(verTplFileName_, templ.storage());
    OnCaptureToFile(*this, true);
  }
  if (OnCapture) OnCapture(*this, true, templ);
}

}  // namespace tamsek::engine

// Everything one engine holds that its capture thread also touches, shared by
// the engine object and the capture thread, plus the image flow that runs on
// that thread. The engine's own units include this header; hosts use engine.h.
//
// Ownership: TVXFPEng holds the state through a shared pointer and so does the
// image handler it installs in the sensor manager. A capture thread that is
// still running when the engine goes away (stuck in a library past every
// time-out) therefore works on a state that is still alive, raises nothing and
// frees it when it leaves.
//
// Threads and locks (none is ever held while a message is sent to the owner):
//   dataMutex     the template variants, CurrentImage, FPEngineVersion, the
//                 identification results and the second-generation library
//                 pointer; held only for copies.
//   contextMutex  the algorithm context: extraction, merge, comparisons and
//                 identification take it for their duration.
//   processMutex  the enrollment samples (HandleSample, EndEngine).
//   managerMutex  the manager pointer the capture thread may use; EndEngine
//                 clears it before the manager is destroyed.
//   callMutex     the pending sent messages and the generation.
// Single values that both threads read are atomics.
//
// Sent messages: the capture thread posts the message with a call number and
// waits until the owner thread has handled it, or until the generation moves
// on (EndEngine, destruction): then it gives up and drops the image. So a host
// that never pumps messages blocks a capture thread only until it ends the
// engine, never forever. The owner thread itself sends by calling the handler
// at once.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/feature_set.h"
#include "engine/cache_handles.h"
#include "engine/grey_bitmap.h"
#include "engine/template_strings.h"
#include "engine/variant.h"
#include "match/template_cache.h"
#include "platform/message_window.h"
#include "sensor/algorithm_library.h"
#include "sensor/uru_manager.h"

namespace tamsek::engine {

// The engine's private messages.
inline constexpr std::uint32_t WM_VX_RESTART = 1224;   // posted: start the next capture thread
inline constexpr std::uint32_t WM_VX_IMAGE = 1225;     // posted: OnImageReceived
inline constexpr std::uint32_t WM_VX_FEATURE = 1226;   // sent: OnFeatureInfo(wParam)
inline constexpr std::uint32_t WM_VX_ENROLLED = 1227;  // sent: enrollment end, wParam 1 success
inline constexpr std::uint32_t WM_VX_CAPTURED = 1228;  // sent: capture end
inline constexpr std::uint32_t WM_VX_TOUCH = sensor::WM_VX_TOUCH;              // posted: OnFingerTouching
inline constexpr std::uint32_t WM_VX_LEAVE = sensor::WM_VX_LEAVE;              // posted: OnFingerLeaving
inline constexpr std::uint32_t WM_VX_SENSORIMAGE = sensor::WM_VX_SENSORIMAGE;  // posted: fetch the image

// Quality codes of OnFeatureInfo.
inline constexpr std::int32_t kQualityGood = 0;
inline constexpr std::int32_t kQualityLow = 1;         // LastQuality below LowestQuality
inline constexpr std::int32_t kQualityNoTemplate = 2;  // the own extraction produced no template
inline constexpr std::int32_t kQualityFake = -1;       // fake finger rejected

inline constexpr int kWorkWidth = 328;  // the working image ProcessImage centres into
inline constexpr int kWorkHeight = 356;
inline constexpr int kWorkDpi = 500;
inline constexpr int kVerificationVersion = 29;
inline constexpr int kRegistrationVersion = 26;
inline constexpr int kMaxEnrollSamples = 4;
inline constexpr std::size_t kSampleTemplate10Buffer = 16384;
inline constexpr int kDefaultEnrollThreshold = 50;
inline constexpr int kParamEnrollThreshold = 300;
inline constexpr std::int32_t kLiveFingerBits = 0x1F;  // sensor parameter 2004: live when all set

struct EngineState {
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // --- settings and flags (read by the capture thread) ---
  std::atomic<std::int32_t> EnrollCount{3};
  std::atomic<std::int32_t> Threshold{10};
  std::atomic<bool> AutoIdentify{false};
  std::atomic<bool> IsImageChange{false};
  std::atomic<bool> EngineValid{false};
  std::atomic<bool> Active{false};
  std::atomic<bool> IsRegister{false};
  std::atomic<std::int32_t> EnrollIndex{0};
  std::atomic<std::int32_t> LastQuality{0};
  std::atomic<std::int32_t> LowestQuality{30};
  std::atomic<std::int32_t> FakeFunOn{1};
  std::atomic<std::int32_t> VerScore{0};
  std::atomic<bool> CaptureCancelled{false};
  std::atomic<bool> SilentProcessing{false};
  std::atomic<std::int32_t> EnrollThreshold{kDefaultEnrollThreshold};
  std::atomic<std::int32_t> IdentifyCache{0};
  std::atomic<std::int32_t> IdentifyScore{10};
  std::atomic<bool> OneToOneLearning{false};   // stored by SetOneToOnePara; changes no matching
  std::atomic<std::int32_t> MatchSecurity{1};  // likewise

  // --- guarded by dataMutex ---
  mutable std::mutex dataMutex;
  std::string FPEngineVersion = "9";
  GreyBitmap CurrentImage;  // empty until the first start or processed image
  Variant CurrentTemplate = Variant::null();
  Variant CurrentVerTemplate, RegTemplate9, VerTemplate9, RegTemplate10, VerTemplate10, ExtraBlock;
  std::int32_t IdentifiedId = -1, ProcessedCount = 0, SecondMatchCount = 0;
  std::vector<IdentifyCandidate> Candidates;
  std::shared_ptr<sensor::AlgorithmLibrary> library;  // second generation; stays loaded after EndEngine

  std::string version() const;
  std::shared_ptr<sensor::AlgorithmLibrary> algorithmLibrary() const;
  void setTemplates(const std::function<void(EngineState&)>& edit);  // runs edit under dataMutex

  // --- the own algorithm ---
  std::mutex contextMutex;
  Context* AlgorithmContext = nullptr;  // created with the state, freed with it
  CacheHandleTable caches;

  // --- enrollment samples, guarded by processMutex ---
  std::mutex processMutex;
  std::array<std::unique_ptr<FeatureSet>, kMaxEnrollSamples> SampleFeatures;
  std::array<std::unique_ptr<std::vector<std::uint8_t>>, kMaxEnrollSamples> SampleTemplates10;

  // --- the sensor, as the capture thread sees it ---
  std::mutex managerMutex;
  sensor::TURUManager* manager = nullptr;  // none once EndEngine began
  // Copied from the manager at InitEngine.
  std::atomic<std::int32_t> imageWidth{sensor::kNoSensorWidth};
  std::atomic<std::int32_t> imageHeight{sensor::kNoSensorHeight};
  std::atomic<std::int32_t> rawWidth{0}, rawHeight{0}, dpi{sensor::kSensorDpi};
  std::atomic<std::int32_t> productId{0};
  std::atomic<std::int32_t> templateLimit{sensor::kTemplateLimit};
  std::atomic<bool> sensorOpened{false};

  // --- messages ---
  std::thread::id owner;                // the thread that owns the engine's window
  platform::WindowHandle window = 0;
  std::uint64_t currentGeneration() const { return generation.load(); }
  bool stale(std::uint64_t gen) const { return generation.load() != gen; }
  // Ends the current generation: waiting senders give up, later messages of
  // that generation are dropped.
  std::uint64_t advanceGeneration();
  bool post(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
  // Sends from the capture thread (or calls at once on the owner thread);
  // returns the handler's result, 0 when the generation moved on first.
  std::intptr_t send(std::uint32_t message, std::uintptr_t wParam, std::uint64_t gen);
  // Owner side: takes the pending call `id` (none: the sender gave up, the
  // message raises nothing) and reports its result.
  struct PendingCall {
    bool done = false;
    std::intptr_t result = 0;
  };
  std::shared_ptr<PendingCall> claimCall(std::intptr_t id);
  void completeCall(const std::shared_ptr<PendingCall>& call, std::intptr_t result);
  int sendsWaiting() const;

  // --- the image flow (capture thread, or the owner for images from buffers) ---
  // The manager's OnImage: builds a bitmap of the sensor image and processes it.
  void HandleSensorImage(const std::uint8_t* buffer, std::uint64_t gen);
  void ProcessImage(const GreyBitmap& bitmap, int resolution, std::uint64_t gen);
  void ExtractAndDispatch(std::uint64_t gen);
  void HandleSample(std::vector<std::uint8_t>& t9, std::vector<std::uint8_t>& t10, std::uint64_t gen);

 private:
  void enrollSample(std::vector<std::uint8_t>& t9, std::vector<std::uint8_t>& t10, std::uint64_t gen);
  void captureSample(std::vector<std::uint8_t>& t9, std::vector<std::uint8_t>& t10, std::uint64_t gen);

  mutable std::mutex callMutex;
  std::condition_variable callDone;
  std::atomic<std::uint64_t> generation{1};
  std::map<std::intptr_t, std::shared_ptr<PendingCall>> calls;
  std::intptr_t nextCall = 1;
  int waiting = 0;
};

}  // namespace tamsek::engine

/*
 * Holds the engine's shared state and hands calls over to the window's owner thread. The
 * constructor gives each sample a cleared feature set and creates an algorithm context with the
 * enroll threshold set; the destructor frees that context. On the owner thread, send delivers the
 * message directly. From any other thread, send registers a PendingCall under callMutex, posts its
 * id and waits until completeCall marks it done. claimCall lets the receiving side take a call by
 * id exactly once. advanceGeneration drops every pending call and wakes all waiters, whose send
 * then returns 0.
 */
#include "engine/engine_state.h"

#include "match/entry_points.h"

namespace tamsek::engine {

EngineState::EngineState() {
  for (auto& f : SampleFeatures) {
    f = std::make_unique<FeatureSet>();
    clearFeatureSet(*f);
  }
  AlgorithmContext = createContext();
  // The threshold is set only when createContext returned a context; otherwise AlgorithmContext
  // stays null and the destructor skips freeing it.
  if (AlgorithmContext != nullptr) setParameter(kParamEnrollThreshold, kDefaultEnrollThreshold, AlgorithmContext);
}

EngineState::~EngineState() {
  if (AlgorithmContext != nullptr) freeContext(AlgorithmContext);
}

std::string EngineState::version() const {
  std::lock_guard lock(dataMutex);
  return FPEngineVersion;
}

std::shared_ptr<sensor::AlgorithmLibrary> EngineState::algorithmLibrary() const {
  std::lock_guard lock(dataMutex);
  return library;
}

void EngineState::setTemplates(const std::function<void(EngineState&)>& edit) {
  std::lock_guard lock(dataMutex);
  edit(*this);
}

std::uint64_t EngineState::advanceGeneration() {
  std::uint64_t gen;
  {
    std::lock_guard lock(callMutex);
    gen = ++generation;
    calls.clear();
  }
  callDone.notify_all();
  return gen;
}

bool EngineState::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) const {
  return platform::postMessage(window, message, wParam, lParam);
}

std::intptr_t EngineState::send(std::uint32_t message, std::uintptr_t wParam, std::uint64_t gen) {
  if (stale(gen)) return 0;
  if (std::this_thread::get_id() == owner) return platform::sendMessage(window, message, wParam, 0);
  auto call = std::make_shared<PendingCall>();
  std::intptr_t id;
  {
    std::lock_guard lock(callMutex);
    if (generation != gen) return 0;
    id = nextCall++;
    calls.emplace(id, call);
    ++waiting;
  }
  const bool queued = platform::postMessage(window, message, wParam, id);
  std::unique_lock lock(callMutex);
  // If posting fails, the wait is skipped and 0 is returned. erase by id does nothing when
  // claimCall already removed the entry.
  if (queued) callDone.wait(lock, [&] { return call->done || generation != gen; });
  calls.erase(id);
  --waiting;
  return call->done ? call->result : 0;
}

std::shared_ptr<EngineState::PendingCall> EngineState::claimCall(std::intptr_t id) {
  std::lock_guard lock(callMutex);
  auto it = calls.find(id);
  if (it == calls.end()) return nullptr;
  std::shared_ptr<PendingCall> call = it->second;
  calls.erase(it);
  return call;
}

void EngineState::completeCall(const std::shared_ptr<PendingCall>& call, std::intptr_t result) {
  {
    std::lock_guard lock(callMutex);
    call->result = result;
    call->done = true;
  }
  callDone.notify_all();
}

int EngineState::sendsWaiting() const {
  std::lock_guard lock(callMutex);
  return waiting;
}

}  // namespace tamsek::engine

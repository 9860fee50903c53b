#include <windows.h>

#include <climits>
#include <new>

#include "platform/thread.h"

namespace tamsek::platform {

namespace detail {
// The thread's kernel handle is owned here and closed when the last
// ThreadHandle lets go, so waiting on a thread that has ended (and freed
// everything else it held) stays safe.
struct ThreadState {
  HANDLE handle = nullptr;
  DWORD id = 0;
  std::function<void()> body;  // moved out by the thread when it starts

  ~ThreadState() {
    if (handle != nullptr) CloseHandle(handle);
  }
};
}  // namespace detail

namespace {

int systemPriority(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Idle: return THREAD_PRIORITY_IDLE;
    case ThreadPriority::Lowest: return THREAD_PRIORITY_LOWEST;
    case ThreadPriority::BelowNormal: return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::Normal: return THREAD_PRIORITY_NORMAL;
    case ThreadPriority::AboveNormal: return THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadPriority::Highest: return THREAD_PRIORITY_HIGHEST;
    case ThreadPriority::TimeCritical: return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

DWORD timeoutMs(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  // INFINITE (0xFFFFFFFF) is reserved for join().
  return timeout.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(timeout.count());
}

// Entry of every thread. The parameter is a heap copy of the shared state: the
// thread's own reference, dropped when the body has returned.
DWORD WINAPI threadEntry(LPVOID parameter) {
  auto* own = static_cast<std::shared_ptr<detail::ThreadState>*>(parameter);
  {
    std::function<void()> body = std::move((*own)->body);
    try {
      if (body) body();
    } catch (...) {
      // The thread frees itself; nobody is left to receive the exception.
    }
  }  // what the body captured is released before the thread reports its end
  delete own;
  return 0;
}

bool isCurrent(const detail::ThreadState& state) { return state.id == GetCurrentThreadId(); }

}  // namespace

bool ThreadHandle::finished() const {
  if (!state_) return true;
  return WaitForSingleObject(state_->handle, 0) == WAIT_OBJECT_0;
}

bool ThreadHandle::wait(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  if (isCurrent(*state_)) return false;
  return WaitForSingleObject(state_->handle, timeoutMs(timeout)) == WAIT_OBJECT_0;
}

void ThreadHandle::join() const {
  if (!state_ || isCurrent(*state_)) return;
  WaitForSingleObject(state_->handle, INFINITE);
}

bool ThreadHandle::setPriority(ThreadPriority priority) const {
  if (!state_ || finished()) return false;
  return SetThreadPriority(state_->handle, systemPriority(priority)) != 0;
}

bool ThreadHandle::isCurrentThread() const { return state_ && isCurrent(*state_); }

ThreadHandle startThread(std::function<void()> body, ThreadPriority priority) {
  auto state = std::make_shared<detail::ThreadState>();
  state->body = std::move(body);
  auto* own = new (std::nothrow) std::shared_ptr<detail::ThreadState>(state);
  if (own == nullptr) return ThreadHandle();
  // Created suspended so that the priority applies before the body runs and
  // the handle and id are known before the thread can look at them.
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, 0, threadEntry, own, CREATE_SUSPENDED, &id);
  if (handle == nullptr) {
    delete own;
    return ThreadHandle();
  }
  state->handle = handle;
  state->id = id;
  if (priority != ThreadPriority::Normal) SetThreadPriority(handle, systemPriority(priority));
  ResumeThread(handle);
  return ThreadHandle(std::move(state));
}

}  // namespace tamsek::platform

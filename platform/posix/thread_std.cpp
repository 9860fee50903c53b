#include "platform/thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/posix_detail.h"

namespace tamsek::platform {

namespace detail {
struct ThreadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;   // `native` and `id` are known
  bool finished = false;  // the body has returned
  NativeThreadId native = 0;
  std::thread::id id;
};
}  // namespace detail

bool ThreadHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

bool ThreadHandle::wait(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  if (state_->started && state_->id == std::this_thread::get_id()) return state_->finished;
  return state_->changed.wait_for(lock, timeout, [&] { return state_->finished; });
}

void ThreadHandle::join() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  if (state_->started && state_->id == std::this_thread::get_id()) return;
  state_->changed.wait(lock, [&] { return state_->finished; });
}

bool ThreadHandle::setPriority(ThreadPriority priority) const {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->started; });
  // Holding the lock keeps the thread from reporting its end, so its system
  // identity is still its own while the priority is applied.
  if (state_->finished) return false;
  return detail::applyThreadPriority(state_->native, priority);
}

bool ThreadHandle::isCurrentThread() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->started && state_->id == std::this_thread::get_id();
}

ThreadHandle startThread(std::function<void()> body, ThreadPriority priority) {
  auto state = std::make_shared<detail::ThreadState>();
  try {
    std::thread thread([state, body = std::move(body), priority]() mutable {
      {
        std::lock_guard lock(state->mutex);
        state->native = detail::currentNativeThreadId();
        state->id = std::this_thread::get_id();
        state->started = true;
      }
      state->changed.notify_all();
      if (priority != ThreadPriority::Normal) detail::applyThreadPriority(state->native, priority);
      try {
        body();
      } catch (...) {
        // The thread frees itself; nobody is left to receive the exception.
      }
      body = nullptr;  // release what the body captured before reporting the end
      {
        std::lock_guard lock(state->mutex);
        state->finished = true;
      }
      state->changed.notify_all();
    });
    thread.detach();
  } catch (const std::system_error&) {
    return ThreadHandle();
  }
  return ThreadHandle(std::move(state));
}

}  // namespace tamsek::platform

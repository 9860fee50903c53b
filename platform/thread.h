// Threads that free themselves when they end, with a priority and a handle the
// owner keeps for timed waits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tamsek::platform {

// The usual scheduling levels of a desktop system; `Highest` is the highest
// level that is still a normal (not real-time) priority.
enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

namespace detail {
struct ThreadState;
}

// Shared handle on a started thread. It stays valid after the thread has ended
// (waiting on it then returns at once), so an owner can wait on a thread that
// frees itself. Copies refer to the same thread.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  bool valid() const { return state_ != nullptr; }
  // True once the thread's body has returned (a handle that names no thread
  // counts as ended).
  bool finished() const;
  // Waits until the body has returned or `timeout` has passed; true when it
  // returned. From the thread itself it returns false at once.
  bool wait(std::chrono::milliseconds timeout) const;
  // Waits without a limit (not from the thread itself).
  void join() const;
  // Asks the system for a new priority. Best effort: false when the system
  // refuses (raising a priority may need rights) or the thread has ended.
  bool setPriority(ThreadPriority priority) const;
  // True when called on the thread this handle names.
  bool isCurrentThread() const;

 private:
  friend ThreadHandle startThread(std::function<void()>, ThreadPriority);
  explicit ThreadHandle(std::shared_ptr<detail::ThreadState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ThreadState> state_;
};

// Runs `body` on a new thread at `priority` and returns its handle; the thread
// releases its own resources when the body returns. An exception leaving the
// body is caught and dropped. Returns an invalid handle when no thread could be
// created.
ThreadHandle startThread(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal);

}  // namespace tamsek::platform

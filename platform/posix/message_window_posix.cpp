/*
 * Emulates a window owned by one thread: other threads queue messages into a shared state, and the
 * thread that created the window runs the handler when it pumps. Each window gets a handle in a
 * process-wide registry, and postMessage and sendMessage look the handle up on every call. Posted
 * messages only queue. Sent messages also carry a reply slot, and the sender waits on the state's
 * condition variable until the pump or the destructor marks it done. The wakeup descriptor becomes
 * readable whenever a message is queued, for callers that poll instead of calling pumpFor.
 */
#include "platform/message_window.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/posix/posix_detail.h"

namespace tamsek::platform {

namespace detail {

// Reply slot of one sent message.
struct SendReply {
  bool done = false;
  std::intptr_t result = 0;
};

struct QueuedMessage {
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::shared_ptr<SendReply> reply;  // none for a posted message
};

// Shared by the MessageWindow and by every poster or sender holding it from find, so it stays
// alive while a sender still waits after the window is gone; the queues, the reply slots and
// destroyed are guarded by mutex.
struct WindowState {
  explicit WindowState(MessageHandler h) : handler(std::move(h)), owner(std::this_thread::get_id()) {}
  const MessageHandler handler;
  const std::thread::id owner;
  WindowHandle handle = 0;
  Wakeup wakeup;
  std::mutex mutex;
  std::condition_variable arrived;  // a message was queued
  std::condition_variable replied;  // a sent message was handled (or the window went away)
  std::deque<QueuedMessage> sent;
  std::deque<QueuedMessage> posted;
  bool destroyed = false;
};

namespace {
// Handle table: a handle is looked up for every post and send, so a message to
// a destroyed window finds nothing instead of freed memory. Handles are never
// reused. The table lives until the process ends.
struct Registry {
  std::mutex mutex;
  std::unordered_map<WindowHandle, std::shared_ptr<WindowState>> windows;
  WindowHandle next = 0x10000;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::shared_ptr<WindowState> find(WindowHandle window) {
  if (window == 0) return nullptr;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(window);
  return it == r.windows.end() ? nullptr : it->second;
}
}  // namespace

}  // namespace detail

MessageWindow::MessageWindow(MessageHandler handler)
    : state_(std::make_shared<detail::WindowState>(std::move(handler))) {
  detail::Registry& r = detail::registry();
  std::lock_guard lock(r.mutex);
  // Handles start at 0x10000 and only increase, so 0 is never issued and find can treat it as no
  // window.
  state_->handle = r.next++;
  r.windows.emplace(state_->handle, state_);
}

MessageWindow::~MessageWindow() {
  {
    detail::Registry& r = detail::registry();
    std::lock_guard lock(r.mutex);
    // Erasing the handle first makes new posts and sends fail at find; callers that already hold
    // the state are stopped by the destroyed flag set below.
    r.windows.erase(state_->handle);
  }
  std::lock_guard lock(state_->mutex);
  state_->destroyed = true;
  for (auto& m : state_->sent) m.reply->done = true;  // result stays 0
  state_->sent.clear();
  state_->posted.clear();
  state_->replied.notify_all();
}

WindowHandle MessageWindow::handle() const { return state_->handle; }

bool MessageWindow::isOwnerThread() const { return state_->owner == std::this_thread::get_id(); }

int MessageWindow::waitDescriptor() const { return state_->wakeup.descriptor(); }

int MessageWindow::pump() {
  if (!isOwnerThread()) return 0;
  int handled = 0;
  for (;;) {
    detail::QueuedMessage m;
    {
      std::lock_guard lock(state_->mutex);
      // Sent messages go before posted ones, since each sender is blocked until its message is
      // handled.
      if (!state_->sent.empty()) {
        m = std::move(state_->sent.front());
        state_->sent.pop_front();
      } else if (!state_->posted.empty()) {
        m = std::move(state_->posted.front());
        state_->posted.pop_front();
      } else {
        // The wakeup is cleared only once both queues are empty and under the lock, so any message
        // queued later signals it again.
        state_->wakeup.clear();
        return handled;
      }
    }
    std::intptr_t result = 0;
    try {
      result = state_->handler ? state_->handler(m.message, m.wParam, m.lParam) : 0;
    } catch (...) {
      // A handler's failure must not leave a sender waiting forever.
      result = 0;
    }
    ++handled;
    if (m.reply) {
      std::lock_guard lock(state_->mutex);
      m.reply->result = result;
      m.reply->done = true;
      state_->replied.notify_all();
    }
  }
}

int MessageWindow::pumpFor(std::chrono::milliseconds timeout) {
  if (!isOwnerThread()) return 0;
  {
    std::unique_lock lock(state_->mutex);
    // Waits up to timeout for a first message; on timeout pump still runs and returns 0.
    state_->arrived.wait_for(lock, timeout, [&] { return !state_->sent.empty() || !state_->posted.empty(); });
  }
  return pump();
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::shared_ptr<detail::WindowState> state = detail::find(window);
  if (!state) return false;
  {
    std::lock_guard lock(state->mutex);
    if (state->destroyed) return false;
    state->posted.push_back({message, wParam, lParam, nullptr});
    state->wakeup.signal();
  }
  state->arrived.notify_all();
  return true;
}

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::shared_ptr<detail::WindowState> state = detail::find(window);
  if (!state) return 0;
  // On the owner thread the handler is called directly, because a queued message would wait for a
  // pump that only this thread can run; here an exception from the handler is not caught.
  if (state->owner == std::this_thread::get_id()) {
    return state->handler ? state->handler(message, wParam, lParam) : 0;
  }
  auto reply = std::make_shared<detail::SendReply>();
  std::unique_lock lock(state->mutex);
  if (state->destroyed) return 0;
  state->sent.push_back({message, wParam, lParam, reply});
  state->wakeup.signal();
  state->arrived.notify_all();
  // The wait releases the mutex so the owner can take the message; it ends when pump stores the
  // result or the destructor marks the slot done with result 0.
  state->replied.wait(lock, [&] { return reply->done; });
  return reply->result;
}

}  // namespace tamsek::platform

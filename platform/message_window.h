// The engine's message window: a message target owned by one thread. Any
// thread can post to it (queued, returns at once) or send to it (returns the
// handler's result once the owner thread has handled the message; from the
// owner thread itself the handler runs at once).
//
// Messages are delivered on the owner thread. On Windows the window is a
// message-only window: PostMessage and SendMessage reach it, and the owner
// thread's ordinary message loop (GetMessage/DispatchMessage, or pump()) serves
// it. Elsewhere the owner thread pumps the window itself: it calls
// pump()/pumpFor(), or waits on waitDescriptor() in its own event loop and then
// calls pump().
//
// Message numbers are those of a window's private range, from 1024 (WM_USER)
// up; on Windows the numbers below belong to the system, which handles them
// itself without calling the handler.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tamsek::platform {

// A window's handle as the system names it (the value of a window handle on
// Windows). 0 names no window.
using WindowHandle = std::uintptr_t;

// Handles one message; the result is what a sender receives.
using MessageHandler = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)>;

namespace detail {
struct WindowState;
}

class MessageWindow {
 public:
  // Creates the window; the calling thread becomes its owner.
  explicit MessageWindow(MessageHandler handler);
  // Destroys the window (on its owner thread): queued messages are dropped,
  // senders still waiting are released with result 0, and the handle no longer
  // accepts messages.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle handle() const;
  bool isOwnerThread() const;

  // Handles every message waiting now, sent ones first; owner thread only
  // (elsewhere it does nothing and returns 0). Returns how many it handled.
  int pump();
  // Waits at most `timeout` for a first message, then pumps; returns how many
  // messages were handled.
  int pumpFor(std::chrono::milliseconds timeout);
  // A descriptor that is readable while messages wait, for poll()-style event
  // loops; -1 where the system's message loop delivers the messages.
  int waitDescriptor() const;

 private:
  std::shared_ptr<detail::WindowState> state_;
};

// Queues a message for the window; false when the handle names no window.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
// Delivers a message and waits until the owner thread has handled it; returns
// the handler's result, or 0 when the handle names no window or the window is
// destroyed before handling it.
std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam = 0,
                          std::intptr_t lParam = 0);

}  // namespace tamsek::platform

#include <windows.h>

#include <mutex>

#include "platform/message_window.h"

namespace tamsek::platform {

namespace detail {
// Lives as long as the MessageWindow; the window procedure reaches it through
// the window's user data, which is cleared before the state goes away.
struct WindowState {
  explicit WindowState(MessageHandler h) : handler(std::move(h)) {}
  const MessageHandler handler;
  HWND window = nullptr;
  DWORD owner = GetCurrentThreadId();
  bool closing = false;  // owner thread only: messages are answered with 0
  int handled = 0;       // owner thread only: messages given to the handler
};
}  // namespace detail

namespace {

constexpr const wchar_t* kClassName = L"TamsekMessageWindow";

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER) {
    auto* state = reinterpret_cast<detail::WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr || state->closing) return 0;
    ++state->handled;
    try {
      return state->handler ? state->handler(message, wParam, lParam) : 0;
    } catch (...) {
      // An exception must not unwind through the system's dispatch code, and
      // a sender waits for an answer: it receives 0.
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The module holding this code (an executable or one of our libraries): the
// window class is registered for it, so each module has a class of its own.
HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&windowProcedure), &module);
  return module;
}

bool registerClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = thisModule();
    windowClass.lpszClassName = kClassName;
    registered = RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

// Answers the messages other threads have sent to this thread's windows and
// that wait for it; a sent message is served only inside the system's message
// calls.
void serveSentMessages() {
  MSG message;
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

MessageWindow::MessageWindow(MessageHandler handler)
    : state_(std::make_shared<detail::WindowState>(std::move(handler))) {
  if (!registerClass()) return;
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
  if (window == nullptr) return;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
  state_->window = window;
}

// Destruction on the owner thread: senders still waiting are answered with 0
// (without calling the handler), then the window goes; the system answers
// later sends with 0 and drops messages posted to it.
MessageWindow::~MessageWindow() {
  HWND window = state_->window;
  if (window == nullptr) return;
  if (isOwnerThread()) {
    state_->closing = true;
    serveSentMessages();
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
    serveSentMessages();
  } else {
    // Only the owner thread can destroy the window; it closes itself when its
    // thread next serves messages, and no longer reaches this state.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

WindowHandle MessageWindow::handle() const { return reinterpret_cast<WindowHandle>(state_->window); }

bool MessageWindow::isOwnerThread() const { return state_->owner == GetCurrentThreadId(); }

int MessageWindow::waitDescriptor() const { return -1; }

int MessageWindow::pump() {
  if (!isOwnerThread() || state_->window == nullptr) return 0;
  const int before = state_->handled;
  MSG message;
  // Sent messages are served inside PeekMessage; posted ones are dispatched here.
  while (PeekMessageW(&message, state_->window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  return state_->handled - before;
}

int MessageWindow::pumpFor(std::chrono::milliseconds timeout) {
  if (!isOwnerThread() || state_->window == nullptr) return 0;
  const int before = state_->handled;
  MSG message;
  if (!PeekMessageW(&message, state_->window, 0, 0, PM_NOREMOVE) && state_->handled == before) {
    DWORD ms = timeout.count() <= 0 ? 0
               : timeout.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                                     : static_cast<DWORD>(timeout.count());
    MsgWaitForMultipleObjectsEx(0, nullptr, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  pump();
  return state_->handled - before;
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == 0) return false;
  return PostMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam) != 0;
}

std::intptr_t sendMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (window == 0) return 0;
  return SendMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

}  // namespace tamsek::platform

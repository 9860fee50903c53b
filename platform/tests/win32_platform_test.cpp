// What the Windows side of the platform layer promises beyond the portable
// tests: the system's own message loop serves the window, and threads start at
// the system priority asked for.
#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/message_window.h"
#include "platform/thread.h"

namespace tamsek::platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32MessageWindow, TheThreadsOwnMessageLoopDeliversPostedAndSentMessages) {
  std::vector<std::uint32_t> got;
  std::atomic<DWORD> handledOn{0};
  MessageWindow window([&](std::uint32_t m, std::uintptr_t, std::intptr_t) {
    got.push_back(m);
    handledOn = GetCurrentThreadId();
    if (m == 1226) PostQuitMessage(0);
    return static_cast<std::intptr_t>(m + 1);
  });
  HWND hwnd = reinterpret_cast<HWND>(window.handle());
  ASSERT_TRUE(IsWindow(hwnd));
  std::intptr_t sent = 0;
  std::thread other([&] {
    EXPECT_TRUE(PostMessageW(hwnd, 1324, 0, 0));
    sent = sendMessage(window.handle(), 1425);
    EXPECT_TRUE(postMessage(window.handle(), 1226));
  });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  other.join();
  // A sent message may overtake one posted earlier (the system serves sent
  // messages first); the message posted after the send returned comes last.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back(), 1226u);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1226, 1324, 1425}));
  EXPECT_EQ(sent, 1426);
  EXPECT_EQ(handledOn, GetCurrentThreadId());
}

TEST(Win32MessageWindow, SystemMessagesNeverReachTheHandler) {
  int calls = 0;
  MessageWindow window([&](std::uint32_t, std::uintptr_t, std::intptr_t) { return ++calls; });
  EXPECT_EQ(sendMessage(window.handle(), WM_NULL), 0);
  EXPECT_EQ(sendMessage(window.handle(), WM_USER), 1);
  EXPECT_EQ(calls, 1);
}

TEST(Win32Thread, StartsAtTheSystemPriorityAskedFor) {
  for (auto [priority, expected] : {std::pair{ThreadPriority::Highest, THREAD_PRIORITY_HIGHEST},
                                    std::pair{ThreadPriority::Normal, THREAD_PRIORITY_NORMAL},
                                    std::pair{ThreadPriority::Lowest, THREAD_PRIORITY_LOWEST}}) {
    std::atomic<int> seen{-100};
    ThreadHandle thread = startThread([&] { seen = GetThreadPriority(GetCurrentThread()); }, priority);
    ASSERT_TRUE(thread.valid());
    ASSERT_TRUE(thread.wait(5000ms));
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace tamsek::platform
#endif

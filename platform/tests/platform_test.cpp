/*
 * Tests the portable promises of the platform layer. Libraries load from a folder and bind by
 * name, and missing or broken files are refused with a message. Detached threads report their end
 * through a handle that outlives them. Message windows queue posts and sends from other threads
 * until the owner pumps. On POSIX the test also polls the window's wakeup descriptor; on Windows
 * it checks that the descriptor is -1.
 */
#if !defined(_WIN32)
#include <poll.h>
#endif

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/library.h"
#include "platform/message_window.h"
#include "platform/thread.h"

namespace tamsek::platform {
namespace {

using namespace std::chrono_literals;

TEST(Library, LoadsFromFolderAndBindsByName) {
  std::string error;
  auto library = Library::load(PLATFORM_TEST_MODULE_DIR, "platformTestModule", &error);
  ASSERT_NE(library, nullptr) << error;
  int (*answer)(int) = nullptr;
  ASSERT_TRUE(library->bind("platformTestAnswer", answer));
  // The test module returns x * 2 + 1, so 20 gives 41.
  EXPECT_EQ(answer(20), 41);
  // missing starts non-null, so the check below shows that a failed bind writes null.
  int (*missing)(int) = reinterpret_cast<int (*)(int)>(1);
  EXPECT_FALSE(library->bind("noSuchFunction", missing));
  EXPECT_EQ(missing, nullptr);
  // Both sides are canonical, so this holds only if modulePath canonicalizes the reported module
  // name.
  EXPECT_EQ(moduleFolder(reinterpret_cast<const void*>(answer)),
            std::filesystem::weakly_canonical(PLATFORM_TEST_MODULE_DIR));
}

TEST(Library, MissingFileOrFolderGivesNone) {
  std::string error;
  EXPECT_EQ(Library::load(PLATFORM_TEST_MODULE_DIR, "noSuchLibrary", &error), nullptr);
  // The error message includes the attempted path, so it contains the base name.
  EXPECT_NE(error.find("noSuchLibrary"), std::string::npos);
  EXPECT_EQ(Library::load("/nonexistent-folder", "platformTestModule"), nullptr);
  // A file that is not a library is refused, not loaded.
  auto dir = std::filesystem::temp_directory_path() / ("tamsek_platform_badlib_" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / libraryFileName("broken")) << "not a library"; }
  EXPECT_EQ(Library::load(dir, "broken", &error), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(Thread, HandleOutlivesTheThreadAndTimesOut) {
  std::atomic<bool> release{false};
  ThreadHandle handle = startThread([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  }, ThreadPriority::Highest);
  ASSERT_TRUE(handle.valid());
  // The body loops until release is set, so a 20 ms wait must time out.
  EXPECT_FALSE(handle.wait(20ms));
  EXPECT_FALSE(handle.finished());
  release = true;
  EXPECT_TRUE(handle.wait(5000ms));
  // Waiting again on a thread that freed itself returns at once.
  EXPECT_TRUE(handle.wait(0ms));
  // The thread has ended, so setPriority refuses.
  EXPECT_FALSE(handle.setPriority(ThreadPriority::Lowest));
  EXPECT_TRUE(ThreadHandle().finished());
}

TEST(Thread, ExceptionInBodyEndsTheThreadQuietly) {
  ThreadHandle handle = startThread([] { throw std::runtime_error("dropped"); });
  handle.join();
  EXPECT_TRUE(handle.finished());
}

TEST(Thread, WaitFromTheThreadItselfDoesNotBlock) {
  std::atomic<int> seen{-1};
  ThreadHandle self;
  std::mutex m;
  // Holding m keeps the new thread from running its checks until self has been assigned.
  std::unique_lock lock(m);
  ThreadHandle handle = startThread([&] {
    std::lock_guard inner(m);
    seen = self.wait(10s) ? 1 : 0;
    seen = seen + (self.isCurrentThread() ? 10 : 0);
  });
  self = handle;
  lock.unlock();
  handle.join();
  // 10 means wait returned false at once on its own thread (adding 0) and isCurrentThread was true
  // (adding 10); a blocking wait would have taken 10 s.
  EXPECT_EQ(seen, 10);
}

TEST(MessageWindow, PostIsQueuedUntilTheOwnerPumps) {
  std::vector<std::uint32_t> got;
  MessageWindow window([&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    // Adding wParam and lParam shows that they arrive: 1425 + 1 + 2 gives 1428.
    got.push_back(m + static_cast<std::uint32_t>(w + l));
    return 0;
  });
  ASSERT_NE(window.handle(), 0u);
  std::thread other([&] {
    EXPECT_TRUE(postMessage(window.handle(), 1324));
    EXPECT_TRUE(postMessage(window.handle(), 1425, 1, 2));
  });
  other.join();
  // Posting from another thread runs no handler until the owner pumps.
  EXPECT_TRUE(got.empty());
#if defined(_WIN32)
  EXPECT_EQ(window.waitDescriptor(), -1);  // the thread's message queue signals instead
  EXPECT_EQ(window.pump(), 2);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1324, 1428}));
  EXPECT_EQ(window.pump(), 0);
#else
  pollfd pfd{window.waitDescriptor(), POLLIN, 0};
  // A return of 1 shows that the posts made the wakeup descriptor readable.
  EXPECT_EQ(poll(&pfd, 1, 1000), 1);
  EXPECT_EQ(window.pump(), 2);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1324, 1428}));
  pfd.revents = 0;
  EXPECT_EQ(poll(&pfd, 1, 0), 0);  // drained
#endif
}

TEST(MessageWindow, SendBlocksUntilHandledAndReturnsTheResult) {
  std::thread::id handledOn;
  MessageWindow window([&](std::uint32_t m, std::uintptr_t w, std::intptr_t) {
    handledOn = std::this_thread::get_id();
    // 1027 * 10 + 3 gives 10273.
    return static_cast<std::intptr_t>(m * 10 + w);
  });
  // From the owner thread the handler runs at once.
  EXPECT_EQ(sendMessage(window.handle(), 1027, 3), 10273);
  EXPECT_EQ(handledOn, std::this_thread::get_id());

  std::atomic<bool> returned{false};
  std::intptr_t result = -1;
  std::thread sender([&] {
    result = sendMessage(window.handle(), 1226, 5);
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned);  // nobody pumped yet
  while (!returned) window.pumpFor(10ms);
  sender.join();
  // 1226 * 10 + 5 gives 12265, computed on this thread rather than the sender's.
  EXPECT_EQ(result, 12265);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST(MessageWindow, DestroyReleasesSendersAndRefusesLaterMessages) {
  auto window = std::make_unique<MessageWindow>([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 99; });
  WindowHandle handle = window->handle();
  std::intptr_t result = -1;
  std::thread sender([&] { result = sendMessage(handle, 1224); });
  // The sleep lets the sender queue its message and block before the window goes.
  std::this_thread::sleep_for(30ms);
  window.reset();
  sender.join();
  // The handler would return 99, so 0 shows the sender was released without the handler running.
  EXPECT_EQ(result, 0);
  // Later messages to the old handle are refused, and sends answer 0; handle 0 is refused as well.
  EXPECT_FALSE(postMessage(handle, 1224));
  EXPECT_EQ(sendMessage(handle, 1224), 0);
  EXPECT_FALSE(postMessage(0, 1224));
}

TEST(MessageWindow, PumpOnlyOnTheOwnerThread) {
  int handled = 0;
  MessageWindow window([&](std::uint32_t, std::uintptr_t, std::intptr_t) { return ++handled; });
  postMessage(window.handle(), 1224);
  // A pump from another thread handles nothing and leaves the message queued for the owner.
  std::thread([&] { EXPECT_EQ(window.pump(), 0); }).join();
  EXPECT_EQ(window.pump(), 1);
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace tamsek::platform

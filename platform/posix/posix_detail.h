// System parts of the POSIX side of the platform layer, shared by its files.
#pragma once

#include "platform/thread.h"

namespace tamsek::platform::detail {

// Identify the calling thread and apply a priority to a thread identified that
// way (Linux: the kernel thread id and its nice value).
using NativeThreadId = long long;
NativeThreadId currentNativeThreadId();
bool applyThreadPriority(NativeThreadId thread, ThreadPriority priority);

// A signal that makes a descriptor readable (the message window's wake-up for
// poll()-style event loops).
class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  int descriptor() const { return fd_; }
  void signal();
  void clear();

 private:
  int fd_ = -1;
};

}  // namespace tamsek::platform::detail

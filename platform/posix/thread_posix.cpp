#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/posix_detail.h"

namespace tamsek::platform::detail {

NativeThreadId currentNativeThreadId() { return static_cast<NativeThreadId>(syscall(SYS_gettid)); }

// Linux schedules normal threads by their nice value; each level moves the
// thread by a fixed step from the process's own value.
bool applyThreadPriority(NativeThreadId thread, ThreadPriority priority) {
  int step = 0;
  switch (priority) {
    case ThreadPriority::Idle: step = 19; break;
    case ThreadPriority::Lowest: step = 10; break;
    case ThreadPriority::BelowNormal: step = 5; break;
    case ThreadPriority::Normal: step = 0; break;
    case ThreadPriority::AboveNormal: step = -5; break;
    case ThreadPriority::Highest: step = -10; break;
    case ThreadPriority::TimeCritical: step = -20; break;
  }
  errno = 0;
  int base = getpriority(PRIO_PROCESS, 0);
  if (base == -1 && errno != 0) base = 0;
  int nice = std::clamp(base + step, -20, 19);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0;
}

}  // namespace tamsek::platform::detail

/*
 * Wraps a nonblocking eventfd: signal adds one to its counter, making the descriptor readable, and
 * clear reads the counter back to zero. When eventfd fails, fd_ stays negative and both do
 * nothing.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/message_window.h"
#include "platform/posix/posix_detail.h"

namespace tamsek::platform::detail {

Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) close(fd_);
}

void Wakeup::signal() {
  if (fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}

void Wakeup::clear() {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t got = read(fd_, &count, sizeof count);
}

}  // namespace tamsek::platform::detail

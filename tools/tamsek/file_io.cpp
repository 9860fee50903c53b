/*
 * Reads and writes whole files through POSIX descriptors. readFile reads in chunks of at most 1
 * MiB, asks its caller for a limit once 4096 bytes are in hand (or at the end of a shorter input),
 * and refuses input past it; kindOf and describe name folders, devices, pipes and sockets in
 * messages. writeFile retries interrupted and partial writes, checks the close, and removes a
 * regular file it left incomplete.
 */
#include "tools/tamsek/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Windows has no sockets among file types and no close-on-exec flag, and opens
// files in text mode unless told otherwise.
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#ifndef O_CLOEXEC
// Defined as 0 where absent, so the open flags below compile unchanged.
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace tamsek::cli {

namespace {

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "";
}

// Asks the open descriptor, not the path, so the message names what was actually opened; a failed
// fstat or a regular file gives just the path.
std::string describe(const std::string& path, int fd) {
  struct stat st{};
  const std::string kind = ::fstat(fd, &st) == 0 ? kindOf(st.st_mode) : "";
  return kind.empty() ? path : path + " (" + kind + ")";
}

// Closes the descriptor when it goes out of scope (reading only; writers close
// explicitly to see the error).
struct Descriptor {
  int fd;
  // False for standard input, so the destructor never closes descriptor 0.
  bool own;
  ~Descriptor() {
    if (own && fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string fileKind(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "";
  return kindOf(st.st_mode);
}

std::vector<uint8_t> readFile(const std::string& path,
                              const std::function<size_t(std::span<const uint8_t> head)>& maxBytesFor) {
  const bool standardInput = path == "-";
  Descriptor d{standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_BINARY | O_CLOEXEC), !standardInput};
  const std::string name = standardInput ? "standard input" : path;
  if (d.fd < 0) throw FileError("cannot open " + name + ": " + std::strerror(errno));
  struct stat st{};
  // If fstat fails these checks are skipped and reading goes on; pipes and character devices are
  // read, bounded by the limit.
  if (::fstat(d.fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw FileError(name + " is a folder, not a file");
    if (S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
      throw FileError(name + " is " + kindOf(st.st_mode) + ", not a file");
  }
  constexpr size_t kHead = 4096;
  std::vector<uint8_t> bytes;
  // Until the limit is known the reads together ask for at most 4097 bytes, so little is taken
  // before the caller's limit function is consulted.
  size_t limit = kHead;
  bool limitKnown = false;
  for (;;) {
    if (!limitKnown && bytes.size() >= kHead) {
      // Never below kHead, the amount already in hand when it is asked.
      limit = std::max(maxBytesFor(bytes), kHead);
      limitKnown = true;
    }
    // One byte beyond the limit tells a file of exactly the limit from a longer one.
    const size_t want = std::min<size_t>(size_t{1} << 20, limit + 1 - bytes.size());
    const size_t at = bytes.size();
    bytes.resize(at + want);
    const ssize_t n = ::read(d.fd, bytes.data() + at, want);
    if (n < 0) {
      // An interrupted read is retried after dropping the bytes reserved for it.
      if (errno == EINTR) {
        bytes.resize(at);
        continue;
      }
      throw FileError("cannot read " + describe(name, d.fd) + ": " + std::strerror(errno));
    }
    bytes.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
    // With a 1 MiB limit the reads reach 1,048,577 bytes at most, which lands here as too large.
    if (limitKnown && bytes.size() > limit) {
      throw FileError(describe(name, d.fd) + ": too large (more than " + std::to_string(limit) + " bytes)");
    }
  }
  // A device or pipe that gives nothing is named for what it is (an empty
  // regular file is for the caller to judge).
  if (bytes.empty() && !describe(name, d.fd).empty() && describe(name, d.fd) != name)
    throw FileError(describe(name, d.fd) + ": nothing to read");
  // An input shorter than 4096 bytes never reached the limit query inside the loop and is judged
  // here on all its bytes.
  if (!limitKnown && bytes.size() > maxBytesFor(bytes)) {
    throw FileError(describe(name, d.fd) + ": too large (more than " + std::to_string(maxBytesFor(bytes)) +
                    " bytes)");
  }
  return bytes;
}

std::vector<uint8_t> readFile(const std::string& path, size_t maxBytes) {
  return readFile(path, [maxBytes](std::span<const uint8_t>) { return maxBytes; });
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  const bool standardOutput = path == "-";
  const std::string name = standardOutput ? "standard output" : path;
  // Checked before open, so a folder gets a plain message instead of the error from open.
  if (!standardOutput && fileKind(path) == "a folder") throw FileError("cannot write " + path + ": it is a folder");
  const int fd = standardOutput ? STDOUT_FILENO : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError("cannot write " + name + ": " + std::strerror(errno));
  // Taken while the descriptor is open, as describe needs it to name the kind.
  const std::string described = describe(name, fd);
  struct stat st{};
  // Only a regular file is removed on failure, never standard output or a device.
  const bool regular = !standardOutput && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  int error = 0;
  for (size_t done = 0; done < size && !error;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as no space, so the loop cannot spin forever.
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  // Standard output is left open; a close error is reported only when no write failed.
  if (!standardOutput && ::close(fd) != 0 && !error) error = errno;
  if (error) {
    if (regular) ::unlink(path.c_str());
    throw FileError("cannot write " + described + ": " + std::strerror(error));
  }
}

}  // namespace tamsek::cli

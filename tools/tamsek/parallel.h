// Running independent pieces of work of the `tamsek` program on several
// threads. Every piece is numbered; a piece's outcome must depend only on its
// number (and on a per-worker object indexed by the worker number), so that the
// result is the same on any number of threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace tamsek::cli {

// The number of workers parallelFor uses for `count` pieces when asked for
// `threads` (0: one per core).
inline int parallelWorkers(size_t count, int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return static_cast<int>(std::clamp<size_t>(count, 1, static_cast<size_t>(threads)));
}

// Calls work(k) or work(k, worker) for k = 0..count-1 on parallelWorkers(count,
// threads) threads (the caller's among them); worker is 0..workers-1. When
// pieces throw, no further piece starts and the exception of the lowest-numbered
// failing piece is rethrown (pieces start in order, so that is the one a single
// thread would have thrown).
template <typename Work>
void parallelFor(size_t count, int threads, Work&& work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;
  size_t failedAt = count;
  std::exception_ptr failure;
  auto loop = [&](int worker) {
    for (size_t k; !stop.load() && (k = next.fetch_add(1)) < count;) {
      try {
        if constexpr (std::is_invocable_v<Work&, size_t, int>) work(k, worker);
        else work(k);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        if (k < failedAt) {
          failedAt = k;
          failure = std::current_exception();
        }
        stop = true;
      }
    }
  };
  const int workers = parallelWorkers(count, threads);
  std::vector<std::thread> helpers;
  for (int t = 1; t < workers; ++t) {
    try {
      helpers.emplace_back(loop, t);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones running share the work
    }
  }
  loop(0);
  for (std::thread& h : helpers) h.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tamsek::cli

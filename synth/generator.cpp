/*
 * Validates options, derives each finger's master print and each impression from separate random
 * streams, and runs generateSet's worker pool. Workers claim finger indices from a shared atomic
 * counter, build that finger's master, then its impressions in order. One mutex guards the sink
 * and progress calls, the done count, the stored exception and the stop decision. The calling
 * thread also acts as a worker.
 */
#include "synth/generator.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tamsek::synth {

namespace {

// Purposes mixed into the stream keys, so that a finger's stream and an
// impression's never coincide.
constexpr uint64_t kMasterStream = 1;
// The purpose word keeps a master key (seed, 1, n) apart from an impression key (seed, 2, n, k).
constexpr uint64_t kImpressionStream = 2;

}  // namespace

std::string checkOptions(const SynthOptions& o) {
  if (o.fingers < 1 || o.fingers > kMaxFingers) return "--fingers must be 1.." + std::to_string(kMaxFingers);
  if (o.impressions < 1 || o.impressions > kMaxImpressions)
    return "--impressions must be 1.." + std::to_string(kMaxImpressions);
  if (o.width < kMinSide || o.width > kMaxSide || o.height < kMinSide || o.height > kMaxSide)
    return "--size must be WxH with sides " + std::to_string(kMinSide) + ".." + std::to_string(kMaxSide);
  if (o.dpi < kMinDpi || o.dpi > kMaxDpi)
    return "--dpi must be " + std::to_string(kMinDpi) + ".." + std::to_string(kMaxDpi);
  if (o.firstFinger < 0 || o.firstFinger > kMaxFingers) return "--first must be 0.." + std::to_string(kMaxFingers);
  if (o.threads < 1 || o.threads > 256) return "--threads must be 1..256";
  return {};
}

MasterPrint masterFor(uint64_t seed, int finger, int dpi) {
  Random rng = Random::stream({seed, kMasterStream, static_cast<uint64_t>(finger)});
  return makeMasterPrint(rng, dpi);
}

Image impressionFor(const MasterPrint& master, uint64_t seed, int finger, int impression, int width,
                    int height) {
  Random rng = Random::stream(
      {seed, kImpressionStream, static_cast<uint64_t>(finger), static_cast<uint64_t>(impression)});
  const ImpressionParams p = drawImpression(master, rng);
  return renderImpression(master, p, width, height, rng);
}

void generateSet(const SynthOptions& o, const ImageSink& sink, const ProgressFn& progress) {
  // The check runs before any thread starts, so std::invalid_argument reaches the caller directly.
  if (const std::string problem = checkOptions(o); !problem.empty()) throw std::invalid_argument(problem);
  std::atomic<int> nextFinger{0};
  std::atomic<bool> stop{false};
  std::mutex callMutex;
  std::exception_ptr failure;
  int done = 0;
  const int total = o.fingers * o.impressions;

  auto worker = [&] {
    for (;;) {
      // fetch_add hands each index out once. The counter can run past fingers, and a worker that
      // draws such an index returns.
      const int index = nextFinger.fetch_add(1);
      if (index >= o.fingers || stop.load()) return;
      const int finger = o.firstFinger + index;
      try {
        const MasterPrint master = masterFor(o.seed, finger, o.dpi);
        for (int k = 1; k <= o.impressions && !stop.load(); ++k) {
          const Image image = impressionFor(master, o.seed, finger, k, o.width, o.height);
          const std::lock_guard lock(callMutex);
          // This is rechecked under the lock because another worker may have failed while this one
          // was rendering.
          if (stop.load()) return;
          try {
            sink(finger, k, image);
            ++done;
            if (progress) progress(done, total);
          } catch (...) {
            // Still under the lock: no other worker reaches the sink after a failure.
            if (!failure) failure = std::current_exception();
            stop = true;
            return;
          }
        }
      } catch (...) {
        // Failures while rendering are recorded as sink failures are, and only the first exception
        // is kept.
        const std::lock_guard lock(callMutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        return;
      }
    }
  };
  // There are never more workers than fingers: 8 threads with 3 fingers give 3 workers, so 2 extra
  // threads.
  const int threads = std::min(o.threads, o.fingers);
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  // The exception is rethrown only after every join, so no worker still uses these locals.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tamsek::synth

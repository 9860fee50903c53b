#include "fps/gallery.h"

#include <algorithm>
#include <thread>

namespace tamsek::fps {

namespace {

// Runs body(begin, end, slot) over [0, n) cut into `threads` fixed slices, the
// first on the calling thread.
template <typename Body>
void forSlices(int n, int threads, Body&& body) {
  threads = std::clamp(threads, 1, std::max(1, n));
  if (threads == 1) {
    body(0, n, 0);
    return;
  }
  std::vector<std::thread> workers;
  const int step = (n + threads - 1) / threads;
  for (int t = 1; t < threads; ++t) {
    const int begin = std::min(n, t * step), end = std::min(n, (t + 1) * step);
    if (begin >= end) break;
    try {
      workers.emplace_back([&body, begin, end, t] { body(begin, end, t); });
    } catch (...) {
      body(begin, end, t);  // no thread to be had: this slice runs here
    }
  }
  body(0, std::min(n, step), 0);
  for (std::thread& w : workers) w.join();
}

}  // namespace

void Gallery::put(std::int32_t id, std::vector<std::uint8_t> bytes, PreparedTemplate prepared) {
  Entry& e = entries_[id];
  e.bytes = std::move(bytes);
  e.prepared = std::move(prepared);
}

const Gallery::Entry* Gallery::find(std::int32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

int Gallery::shortlistSize(int n) {
  // At least 32 entries, and one in 32 of a large gallery: the quick stage
  // ranks the right finger within its first few percent in practically every
  // search, and the full comparison of a few percent keeps 1:N fast.
  return std::min(n, std::max(32, n / 32));
}

Identification Gallery::identify(const PreparedTemplate& probe, int threshold, int threads, int maxTurn) const {
  Identification out;
  const int n = static_cast<int>(entries_.size());
  out.processed = n;
  if (n == 0) return out;
  std::vector<std::int32_t> ids;
  std::vector<const Entry*> list;
  ids.reserve(std::size_t(n));
  list.reserve(std::size_t(n));
  for (const auto& [id, entry] : entries_) {
    ids.push_back(id);
    list.push_back(&entry);
  }
  // Slices of fewer than 64 entries are not worth a thread.
  const int useThreads = std::clamp(n / 64, 1, std::max(1, threads));

  std::vector<std::int32_t> quick(std::size_t(n), 0);
  forSlices(n, useThreads, [&](int begin, int end, int) {
    std::vector<std::int32_t> scratch;
    for (int i = begin; i < end; ++i) quick[std::size_t(i)] = quickMatch(probe, list[std::size_t(i)]->prepared, scratch, maxTurn);
  });
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
  const int keep = shortlistSize(n);
  auto ranked = [&](int a, int b) {
    return quick[std::size_t(a)] != quick[std::size_t(b)] ? quick[std::size_t(a)] > quick[std::size_t(b)] : a < b;
  };
  std::partial_sort(order.begin(), order.begin() + keep, order.end(), ranked);

  std::vector<std::int32_t> full(std::size_t(keep), 0);
  forSlices(keep, std::clamp(keep / 8, 1, std::max(1, threads)), [&](int begin, int end, int) {
    MatchWork work;
    work.maxTurn = maxTurn;
    for (int r = begin; r < end; ++r) {
      full[std::size_t(r)] = matchTemplates(probe, list[std::size_t(order[std::size_t(r)])]->prepared, work);
    }
  });
  int bestRank = -1;
  for (int r = 0; r < keep; ++r) {
    if (bestRank < 0 || full[std::size_t(r)] > full[std::size_t(bestRank)] ||
        (full[std::size_t(r)] == full[std::size_t(bestRank)] &&
         ids[std::size_t(order[std::size_t(r)])] < ids[std::size_t(order[std::size_t(bestRank)])])) {
      bestRank = r;
    }
  }
  if (bestRank >= 0 && full[std::size_t(bestRank)] >= threshold) {
    out.id = ids[std::size_t(order[std::size_t(bestRank)])];
    out.score = full[std::size_t(bestRank)];
  }
  return out;
}

}  // namespace tamsek::fps

// The library's template cache and 1:N identification. Every entry keeps its
// template bytes and the descriptors of its views, computed once when it is
// added. Identification runs in two stages: a quick score from 64 sampled
// bits of every cylinder ranks the whole gallery, then the full comparison
// with relaxation scores the best-ranked entries. Both stages can run on
// several threads; the work is split in fixed slices and the winner chosen by
// (score, lowest id), so the answer is the one a single thread gives.
//
// Not thread-safe: the caller serialises calls on one gallery.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fps/verify.h"

namespace tamsek::fps {

struct Identification {
  std::int32_t id = 0;         // best entry at or above the threshold, 0 when none
  std::int32_t score = 0;      // its score (0 when none)
  std::int32_t processed = 0;  // entries compared in the first stage
};

class Gallery {
 public:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    PreparedTemplate prepared;
  };

  bool contains(std::int32_t id) const { return entries_.count(id) != 0; }
  std::size_t size() const { return entries_.size(); }
  // Adds or replaces the entry `id`.
  void put(std::int32_t id, std::vector<std::uint8_t> bytes, PreparedTemplate prepared);
  bool erase(std::int32_t id) { return entries_.erase(id) != 0; }
  void clear() { std::map<std::int32_t, Entry>().swap(entries_); }
  const Entry* find(std::int32_t id) const;

  // Searches `probe` among the entries on up to `threads` threads; maxTurn
  // as in MatchWork.
  Identification identify(const PreparedTemplate& probe, int threshold, int threads, int maxTurn = kAnyTurn) const;

  // Number of entries that get the full comparison out of n.
  static int shortlistSize(int n);

 private:
  std::map<std::int32_t, Entry> entries_;
};

}  // namespace tamsek::fps

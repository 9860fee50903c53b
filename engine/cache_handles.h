// The engine's table of template caches. A cache handle is a positive 32-bit
// number that names one live CFPMEMBASE created through the table; 0 names
// none. Handles are handed out in increasing order and not reused while the
// table lives (until the counter wraps after 2^31 creations), so a freed handle
// stays refused: the table never dereferences a handle it does not hold.
//
// Threads: every member may be called from any thread. Each cache carries its
// own lock; an Access holds it, so the host's thread and the capture thread
// (automatic identification) never walk or change one cache at the same time.
// A cache freed while an Access to it is held is destroyed when that Access
// ends. Ownership: the table owns every cache until free() or clear().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "match/template_cache.h"

namespace tamsek::engine {

using CacheHandle = std::int32_t;
inline constexpr CacheHandle kNoCache = 0;

class CacheHandleTable {
  struct Slot {
    std::mutex lock;
    CFPMEMBASE cache;
  };

 public:
  // Exclusive use of one live cache; empty (false) for a handle the table
  // does not hold.
  class Access {
   public:
    Access() = default;
    explicit operator bool() const { return slot_ != nullptr; }
    CFPMEMBASE* get() const { return slot_ ? &slot_->cache : nullptr; }
    CFPMEMBASE* operator->() const { return get(); }

   private:
    friend class CacheHandleTable;
    explicit Access(std::shared_ptr<Slot> slot) : slot_(std::move(slot)), lock_(slot_->lock) {}
    std::shared_ptr<Slot> slot_;
    std::unique_lock<std::mutex> lock_;
  };

  // A new empty cache; kNoCache when it cannot be created.
  CacheHandle create();
  // Frees the cache; false (nothing done) for a handle the table does not hold.
  bool free(CacheHandle handle);
  // True when the table holds the handle.
  bool contains(CacheHandle handle) const;
  Access open(CacheHandle handle) const;
  // Runs fn(cache) with the cache locked, cache being none when the handle
  // names no live cache; returns what fn returns.
  template <typename Fn>
  auto withCache(CacheHandle handle, Fn&& fn) const {
    Access access = open(handle);
    return fn(access.get());
  }
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<CacheHandle, std::shared_ptr<Slot>> slots_;
  CacheHandle next_ = 1;
};

}  // namespace tamsek::engine

/*
 * Keeps the map from handle to slot under one table mutex, while each slot's own lock guards its
 * cache. Lookups copy the slot pointer out under the table mutex and lock the cache only after
 * releasing it. free and clear detach slots first, then take each slot lock before clearing, which
 * waits for any open Access.
 */
#include "engine/cache_handles.h"

#include <climits>
#include <new>

namespace tamsek::engine {

CacheHandle CacheHandleTable::create() {
  std::shared_ptr<Slot> slot;
  try {
    // The slot is allocated before the table mutex is taken, so a failing allocation never holds
    // it.
    slot = std::make_shared<Slot>();
  } catch (const std::bad_alloc&) {
    return kNoCache;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  // Positive handles only; after a wrap the ones still live are skipped.
  while (slots_.count(next_) != 0) next_ = next_ == INT32_MAX ? 1 : next_ + 1;
  const CacheHandle handle = next_;
  next_ = next_ == INT32_MAX ? 1 : next_ + 1;
  try {
    slots_.emplace(handle, std::move(slot));
  } catch (const std::bad_alloc&) {
    return kNoCache;
  }
  return handle;
}

bool CacheHandleTable::free(CacheHandle handle) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = slots_.find(handle);
    if (it == slots_.end()) return false;
    // The moved-out pointer keeps the slot alive after erase, until its lock is taken below.
    slot = std::move(it->second);
    slots_.erase(it);
  }
  // Waits for a search in this cache to end before its entries are freed.
  std::lock_guard<std::mutex> busy(slot->lock);
  clearCache(&slot->cache);
  return true;
}

bool CacheHandleTable::contains(CacheHandle handle) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return slots_.count(handle) != 0;
}

CacheHandleTable::Access CacheHandleTable::open(CacheHandle handle) const {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = slots_.find(handle);
    if (it == slots_.end()) return {};
    // The copied pointer keeps the slot alive through a concurrent free, and the Access then
    // blocks on the cache lock.
    slot = it->second;
  }
  return Access(std::move(slot));
}

std::size_t CacheHandleTable::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return slots_.size();
}

void CacheHandleTable::clear() {
  std::unordered_map<CacheHandle, std::shared_ptr<Slot>> gone;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // next_ is left as it is, so handles from before the clear are not handed out again until the
    // counter wraps.
    gone.swap(slots_);
  }
  for (auto& [handle, slot] : gone) {
    std::lock_guard<std::mutex> busy(slot->lock);
    clearCache(&slot->cache);
  }
}

}  // namespace tamsek::engine

// A list of plain values that grows in fixed steps and keeps its capacity, so
// that a warm work area allocates nothing while comparing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace tamsek {

template <typename T>
class GrowList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowList() = default;
  GrowList(const GrowList&) = delete;
  GrowList& operator=(const GrowList&) = delete;
  ~GrowList() { std::free(data_); }

  // Allocates the initial capacity and remembers the growth step; false when
  // memory runs out.
  bool init(int32_t initialCapacity, int32_t step) {
    step_ = step > 0 ? step : 1;
    return reserve(initialCapacity);
  }
  // Makes room for at least `capacity` values; false when memory runs out.
  bool reserve(int32_t capacity) {
    if (capacity <= capacity_) return true;
    void* p = std::realloc(data_, static_cast<size_t>(capacity) * sizeof(T));
    if (!p) return false;
    data_ = static_cast<T*>(p);
    capacity_ = capacity;
    return true;
  }
  // Appends a value, growing by one step when full; false when memory runs out
  // (the list is then unchanged).
  bool push(const T& value) {
    if (size_ == capacity_ && !reserve(capacity_ + step_)) return false;
    data_[size_++] = value;
    return true;
  }
  void clear() { size_ = 0; }
  // Sets the size within the current capacity (callers reserve first).
  void resize(int32_t n) { size_ = n; }

  int32_t size() const { return size_; }
  int32_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](int32_t i) { return data_[i]; }
  const T& operator[](int32_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  int32_t step_ = 1;
};

}  // namespace tamsek

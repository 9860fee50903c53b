// The values the engine hands across its interface where the control's
// dispatch layer uses variants. Four kinds occur, and the dispatch layer maps
// them one to one: unassigned (VT_EMPTY), null (VT_NULL), a one-dimensional
// array of bytes with lower bound 0 (VT_ARRAY | VT_UI1: templates, images) and
// the identification result, an array of four 32-bit integers (VT_ARRAY |
// VT_I4: FPID, score, processed count, second-match count).
//
// A Variant is a plain value: copies are independent, nothing is shared.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tamsek::engine {

enum class VariantKind { kUnassigned, kNull, kBytes, kIntegers };

class Variant {
 public:
  using Integers = std::array<std::int32_t, 4>;

  Variant() = default;  // unassigned
  static Variant null() { return Variant(VariantKind::kNull); }
  static Variant unassigned() { return Variant(); }
  static Variant fromBytes(std::vector<std::uint8_t> bytes) {
    Variant v(VariantKind::kBytes);
    v.bytes_ = std::move(bytes);
    return v;
  }
  static Variant fromBytes(std::span<const std::uint8_t> bytes) {
    return fromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  static Variant fromIntegers(const Integers& values) {
    Variant v(VariantKind::kIntegers);
    v.integers_ = values;
    return v;
  }

  VariantKind kind() const { return kind_; }
  bool isUnassigned() const { return kind_ == VariantKind::kUnassigned; }
  bool isNull() const { return kind_ == VariantKind::kNull; }
  bool isBytes() const { return kind_ == VariantKind::kBytes; }
  bool isIntegers() const { return kind_ == VariantKind::kIntegers; }
  // An argument counts as given when it is not null (an empty array is given).
  bool given() const { return kind_ != VariantKind::kNull; }

  // The byte array (empty for the other kinds).
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const Integers& integers() const { return integers_; }

  // The array's storage as bytes, as a host locking the array's data sees it:
  // the bytes of a byte array, the four integers little-endian (16 bytes) of
  // an integer array, nothing for unassigned and null.
  std::vector<std::uint8_t> storage() const {
    if (kind_ == VariantKind::kBytes) return bytes_;
    std::vector<std::uint8_t> out;
    if (kind_ == VariantKind::kIntegers) {
      for (std::int32_t value : integers_) {
        const auto u = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
      }
    }
    return out;
  }

  friend bool operator==(const Variant& a, const Variant& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == VariantKind::kBytes) return a.bytes_ == b.bytes_;
    if (a.kind_ == VariantKind::kIntegers) return a.integers_ == b.integers_;
    return true;
  }

 private:
  explicit Variant(VariantKind kind) : kind_(kind) {}
  VariantKind kind_ = VariantKind::kUnassigned;
  std::vector<std::uint8_t> bytes_;
  Integers integers_{};
};

}  // namespace tamsek::engine

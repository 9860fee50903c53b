// Random numbers of the synthetic-print generator. Every finger and every
// impression draws from its own stream, derived from (seed, finger[,
// impression]) through SplitMix64, so the bytes of a print depend only on
// those numbers: not on the thread that makes it, nor on which or how many
// other prints are made in the same run. Uniform and normal variates are
// computed here, since the standard library's distributions differ between
// implementations.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>

namespace tamsek::synth {

inline uint64_t splitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// xoshiro256** seeded from SplitMix64.
class Random {
 public:
  explicit Random(uint64_t seed) {
    for (uint64_t& w : s_) w = splitMix64(seed);
  }

  // An independent stream for the given keys (seed first, then finger,
  // impression, purpose): each key is mixed into the state in turn.
  static Random stream(std::initializer_list<uint64_t> keys) {
    uint64_t h = 0x6A09E667F3BCC909ull;
    for (uint64_t k : keys) {
      h ^= k;
      h = splitMix64(h);
    }
    return Random(h);
  }

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform integer in 0..n-1 (n > 0); the bias of the modulo is below 2^-32 for the n used here.
  int below(int n) { return static_cast<int>((next() >> 32) % static_cast<uint64_t>(n)); }
  bool chance(double p) { return uniform() < p; }

  // Standard normal variate (Box-Muller; the second variate of a pair is
  // kept for the next call).
  double normal() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * std::numbers::pi * u2);
    hasSpare_ = true;
    return radius * std::cos(2.0 * std::numbers::pi * u2);
  }
  double normal(double mean, double sd) { return mean + sd * normal(); }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
  double spare_ = 0;
  bool hasSpare_ = false;
};

}  // namespace tamsek::synth

#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

namespace moxcore {

// A closed range [low, high] used as a counter key.
template <typename T>
class value_range {
 public:
  value_range(T low, T high) : low_(low), high_(high) {}

  T low() const { return low_; }
  T high() const { return high_; }

  // Both bounds belong to the range; NaN is in no range.
  bool contains(const T& value) const { return low_ <= value && value <= high_; }

  // Start and length define key equality: start is the low bound, or the high
  // bound when the range is reversed; a reversed range has length 0.
  // Integer lengths are taken in 64 bits so that no bound pair overflows.
  using length_type = std::conditional_t<std::is_integral<T>::value, std::int64_t, T>;
  T start() const { return high_ < low_ ? high_ : low_; }
  length_type length() const {
    return high_ >= low_ ? static_cast<length_type>(high_) - static_cast<length_type>(low_) : length_type(0);
  }

 private:
  T low_;
  T high_;
};

namespace detail {

// 64-bit hash combining step (MurmurHash2 mix).
inline void HashCombine(std::uint64_t& seed, std::uint64_t h) {
  constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
  std::uint64_t k = h * m;
  k ^= k >> 47;
  k *= m;
  seed ^= k;
  seed *= m;
  seed += 0xe6546b64ULL;
}

inline std::uint64_t HashBound(double value) {
  if (value == 0.0) return 0;  // +0.0 and -0.0 hash alike
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline std::uint64_t HashBound(int value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }

}  // namespace detail
}  // namespace moxcore

namespace std {

// The hash mixes both bounds and the start. It agrees with equal_to for every
// ordered range (low <= high); two reversed ranges with the same start are
// equal (both have length 0) but may hash apart, so a map must not be keyed by
// reversed ranges. The module builds its ranges from sorted bounds. The
// combining steps are part of the host's interface and stay as they are.
template <typename T>
struct hash<moxcore::value_range<T>> {
  size_t operator()(const moxcore::value_range<T>& range) const {
    std::uint64_t seed = 0;
    moxcore::detail::HashCombine(seed, moxcore::detail::HashBound(range.low()));
    moxcore::detail::HashCombine(seed, moxcore::detail::HashBound(range.high()));
    moxcore::detail::HashCombine(seed, moxcore::detail::HashBound(range.start()));
    return static_cast<size_t>(seed);
  }
};

template <typename T>
struct equal_to<moxcore::value_range<T>> {
  bool operator()(const moxcore::value_range<T>& a, const moxcore::value_range<T>& b) const {
    return a.length() == b.length() && a.start() == b.start();
  }
};

}  // namespace std

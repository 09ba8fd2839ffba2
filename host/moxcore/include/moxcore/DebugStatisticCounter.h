#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace moxcore {

// Running statistic of samples: count, minimum, maximum, mean and sample
// standard deviation, by Welford's numerically stable update.
template <typename T>
class DebugStatisticCounterOverall {
 public:
  DebugStatisticCounterOverall() = default;
  DebugStatisticCounterOverall(const DebugStatisticCounterOverall&) = default;
  DebugStatisticCounterOverall(DebugStatisticCounterOverall&&) noexcept = default;
  DebugStatisticCounterOverall& operator=(const DebugStatisticCounterOverall&) = default;
  DebugStatisticCounterOverall& operator=(DebugStatisticCounterOverall&&) noexcept = default;

  void LogValue(const T& value) {
    ++count_;
    if (count_ == 1) {
      min_ = max_ = value;
      mean_ = value;
      m2_ = 0;
      return;
    }
    if (value < min_) min_ = value;
    if (value > max_) max_ = value;
    const T delta = value - mean_;
    mean_ += delta / static_cast<T>(count_);
    m2_ += delta * (value - mean_);
  }

  void Reset() { *this = DebugStatisticCounterOverall(); }

  std::uint64_t GetCount() const { return count_; }
  // Minimum, maximum and average are 0 while the counter is empty.
  T GetMin() const { return min_; }
  T GetMax() const { return max_; }
  T GetAverage() const { return mean_; }
  // Sample standard deviation; 0 with fewer than two samples.
  T GetStdDev() const { return count_ < 2 ? T(0) : std::sqrt(m2_ / static_cast<T>(count_ - 1)); }

 private:
  std::uint64_t count_ = 0;
  T min_ = 0;
  T max_ = 0;
  T mean_ = 0;
  T m2_ = 0;
};

}  // namespace moxcore

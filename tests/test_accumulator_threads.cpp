// Many threads on the same groups: no data race (this binary is also run
// under the thread sanitizer), no lost increment while a group stands, and no
// count lost or doubled by flushes running beside the recording calls.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/optional/optional_io.hpp>
#include <cstdint>
#include <iomanip>
#include <iterator>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Accumulator.h"
#include "HostTest.h"
#include "Velmark/Velmark.h"
#include "VelmarkTesting/Recorder.h"
#include "moxcore/HostControl.h"

namespace {

namespace A = Velmark::Accumulator;
using IntRange = moxcore::value_range<int>;

class Threads : public velmark_test::HostTest {};

// Incrementers on two standing groups and on one that another thread keeps
// removing and adding again; readers copy and read all three meanwhile.
TEST_F(Threads, IncrementsAreNeverLostWhileAGroupStands) {
  constexpr int kRounds = 20000;
  ASSERT_TRUE(A::AddGroup("counts", A::KeyList<int>{0, 1, 2, 3}, 0));
  ASSERT_TRUE(A::AddGroup("ranges", A::KeyList<IntRange>{IntRange(0, 10), IntRange(5, 15), IntRange(20, 30)}, 0));

  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> churnCounted{0};  // successful increments of "churn"
  std::int64_t churnRemoved = 0;              // counts "churn" held when removed
  std::vector<std::thread> threads;

  std::array<std::array<int, 4>, 2> counted{};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const int key = (i + t) % 4;
        if (A::Increment("counts", key, 1)) ++counted[t][key];
        if (A::Increment("churn", 0, 1)) churnCounted.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::array<std::array<int, 3>, 2> inRange{};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const int values[] = {7, 3, 12, 25, 40};  // [0,10]+[5,15], [0,10], [5,15], [20,30], none
      for (int i = 0; i < kRounds; ++i) {
        const int value = values[i % 5];
        EXPECT_TRUE(A::IncrementInRange("ranges", value, 1));
        if (value <= 10) ++inRange[t][0];
        if (value >= 5 && value <= 15) ++inRange[t][1];
        if (value >= 20 && value <= 30) ++inRange[t][2];
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      A::AddGroup("churn", A::KeyList<int>{0}, 0);
      A::CopyGroup<int, int>("churn");
      A::GetValue<int, int>("churn", 0);
      A::AddGroup("counts", A::KeyList<int>{9}, 0);  // the name is taken
      // Read and remove in one hold, so every count "churn" ever had is seen.
      A::RegistryLock lock;
      const boost::optional<int> held = A::GetValue<int, int>("churn", 0);
      if (A::RemoveGroup("churn")) churnRemoved += held.value_or(0);
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      const auto copy = A::CopyGroup<int, int>("counts");
      EXPECT_TRUE(copy && copy->size() == 4u);
      A::GetValue<IntRange, int>("ranges", IntRange(5, 15));
      if (const A::GroupPtr<int, int> held = A::GetGroup<int, int>("churn")) {
        A::RegistryLock lock;  // a held map is read under the lock
        EXPECT_EQ(held->size(), 1u);
      }
    }
  });
  for (std::size_t i = 0; i < 4; ++i) threads[i].join();
  stop.store(true);
  for (std::size_t i = 4; i < threads.size(); ++i) threads[i].join();

  for (int key = 0; key < 4; ++key) {
    EXPECT_EQ((A::GetValue<int, int>("counts", key)), counted[0][key] + counted[1][key]) << key;
  }
  const IntRange ranges[] = {IntRange(0, 10), IntRange(5, 15), IntRange(20, 30)};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ((A::GetValue<IntRange, int>("ranges", ranges[r])), inRange[0][r] + inRange[1][r]) << r;
  }
  const std::int64_t churnLeft = A::GetValue<int, int>("churn", 0).value_or(0);
  EXPECT_EQ(churnRemoved + churnLeft, churnCounted.load());
}

// ---- Flushes beside the recording calls ------------------------------------------

std::map<std::string, std::int64_t> WithoutZeros(std::map<std::string, std::int64_t> counts) {
  for (auto entry = counts.begin(); entry != counts.end();) {
    entry = entry->second == 0 ? counts.erase(entry) : std::next(entry);
  }
  return counts;
}

// The record's key of a band: its bounds with two decimals.
std::string Label(const moxcore::value_range<double>& range) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(2) << range.low() << "___" << range.high();
  return stream.str();
}

TEST_F(Threads, FlushesLoseAndDoubleNoCount) {
  constexpr int kLoggers = 4;
  constexpr int kRounds = 5000;
  Velmark::Initialize();
  VelmarkTesting::Recorder recorder;

  // Times and the labels of every band that holds them.
  struct Time {
    double ms;
    std::vector<const char*> labels;
  };
  const std::vector<Time> times = {
      {16.0, {"11.11___16.67"}},   {20.0, {"16.67___20.00", "20.00___33.33"}},
      {0.0, {"0.00___4.17"}},      {200.0, {"83.33___200.00", "200.00___10000.00"}},
      {150.0, {"83.33___200.00"}}, {-3.0, {}},
  };
  const char* const outcomeKeys[] = {
      "Device", "Host", "DifferentAdapter", "DeviceInteropFailure", "InteropValidationError", "CatastrophicError"};

  // Halfway through, each logger waits until a flush has begun after every
  // logger reached that point: that flush, or one before it, reports the
  // first halves, so both kinds of record are written whatever the threads'
  // timing, and the second halves still race the flushes.
  std::atomic<int> running{kLoggers};
  std::atomic<int> halfway{0};
  std::atomic<bool> flushedAfterHalfway{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (i == kRounds / 2) {
          halfway.fetch_add(1);
          while (!flushedAfterHalfway.load()) std::this_thread::yield();
        }
        Velmark::LogTimeInBucket(times[(i + t) % times.size()].ms);
        Velmark::LogSurfaceInterop(Velmark::SurfaceRendererInteropResult((i * 7 + t) % 7));  // 6 is dropped
        Velmark::LogSessionValue(Velmark::SessionKey0, i);
      }
      running.fetch_sub(1);
    });
  }
  // Two flushers, so that flushes also overlap each other.
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      while (running.load() > 0) {
        const bool afterHalfway = halfway.load() == kLoggers;
        Velmark::FlushTimeBucketLogging();
        Velmark::FlushInteropLogging(moxcore::UTF8String("DirectX"), moxcore::UTF8String("CUDA"));
        Velmark::GetSessionLoggingValue(Velmark::SessionKey0);
        if (afterHalfway) flushedAfterHalfway.store(true);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // What was logged.
  std::map<std::string, std::int64_t> loggedBands;
  std::map<std::string, std::int64_t> loggedOutcomes;
  for (int t = 0; t < kLoggers; ++t) {
    for (int i = 0; i < kRounds; ++i) {
      for (const char* label : times[(i + t) % times.size()].labels) ++loggedBands[label];
      const int outcome = (i * 7 + t) % 7;
      if (outcome < 6) ++loggedOutcomes[outcomeKeys[outcome]];
    }
  }

  // What the flushes reported (their records' counts), plus what is left in
  // the groups.
  const VelmarkTesting::Trace trace = recorder.All();
  const auto bandRecords = trace.GroupsNamed("GPUConfiguration", "frame_blit_time");
  const auto outcomeRecords = trace.GroupsNamed("GPUConfiguration", "display_renderer_interop");
  EXPECT_GT(bandRecords.size(), 0u);
  EXPECT_GT(outcomeRecords.size(), 0u);
  std::map<std::string, std::int64_t> reportedBands;
  std::map<std::string, std::int64_t> reportedOutcomes;
  for (const auto& record : bandRecords) {
    for (const auto& pair : record.pairs) reportedBands[pair.first] += std::stoll(pair.second);
  }
  for (const auto& record : outcomeRecords) {
    for (const auto& pair : record.pairs) {
      if (pair.first != "DisplayFramework" && pair.first != "RendererFramework") {
        reportedOutcomes[pair.first] += std::stoll(pair.second);
      }
    }
  }
  const auto bandsLeft = A::CopyGroup<moxcore::value_range<double>, int>("frame_blit_time");
  ASSERT_TRUE(bandsLeft);
  for (const auto& entry : *bandsLeft) reportedBands[Label(entry.first)] += entry.second;
  const auto outcomesLeft = A::CopyGroup<Velmark::SurfaceRendererInteropResult, int>("InteropLogging");
  ASSERT_TRUE(outcomesLeft);
  for (const auto& entry : *outcomesLeft) reportedOutcomes[outcomeKeys[entry.first]] += entry.second;

  EXPECT_EQ(WithoutZeros(reportedBands), loggedBands);
  EXPECT_EQ(WithoutZeros(reportedOutcomes), loggedOutcomes);
  EXPECT_EQ(Velmark::GetSessionLoggingValue(Velmark::SessionKey0)->GetCount(),
            static_cast<std::uint64_t>(kLoggers) * kRounds);
}

}  // namespace

// The exporter's queue: bounded in outputs and bytes; a full queue drops and
// counts, or, with the waiting admission, makes the producer wait and loses
// nothing; what a flush waits for.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VelmarkOtlp/detail/Queue.h"

namespace {

using velmark_otlp::AnyOutput;
using velmark_otlp::OutputQueue;
using Admission = OutputQueue::Admission;
namespace host = moxcore::host;

constexpr auto kNever = std::chrono::hours(24);

AnyOutput Record(int n, std::size_t valueBytes = 8) {
  return host::RecordOutput{"Area", "Name" + std::to_string(n), std::string(valueBytes, 'v'), ""};
}

std::vector<std::string> Names(const std::vector<velmark_otlp::QueuedOutput>& taken) {
  std::vector<std::string> names;
  for (const auto& item : taken) names.push_back(std::get<host::RecordOutput>(item.output).name);
  return names;
}

OutputQueue::Clock::time_point Far() { return OutputQueue::Clock::now() + kNever; }

TEST(OtlpQueue, AFullQueueDropsAndCountsByOutputsAndBytes) {
  const std::size_t one = velmark_otlp::QueuedBytes(Record(0));
  OutputQueue byCount({3, std::size_t{1} << 20, false});
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(byCount.Push(Record(i), 0), i <= 3 ? Admission::Taken : Admission::Full) << i;
  }
  EXPECT_EQ(byCount.Queued(), 3u);
  EXPECT_EQ(byCount.Dropped(), 2u);
  const auto taken = byCount.Take(10, OutputQueue::Clock::now());
  EXPECT_EQ(Names(taken), (std::vector<std::string>{"Name1", "Name2", "Name3"}));
  EXPECT_EQ(taken.back().line, 3) << "lines count what was taken in";

  OutputQueue byBytes({100, 2 * one, false});
  EXPECT_EQ(byBytes.Push(Record(1), 0), Admission::Taken);
  EXPECT_EQ(byBytes.Push(Record(2, 5000), 0), Admission::Full) << "larger than the whole queue";
  EXPECT_EQ(byBytes.Push(Record(3), 0), Admission::Taken);
  EXPECT_EQ(byBytes.Push(Record(4), 0), Admission::Full);
  EXPECT_EQ(byBytes.Dropped(), 2u);
}

// With the waiting admission a producer waits for room: the exporter's
// thread takes what is there at once instead of waiting for a full batch,
// and nothing is dropped.
TEST(OtlpQueue, TheWaitingAdmissionLosesNothing) {
  OutputQueue queue({4, std::size_t{1} << 20, true});
  std::thread producer([&queue] {
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(queue.Push(Record(i), 0), Admission::Taken) << i;
  });
  const auto first = queue.Take(100, Far());  // returns once the producer waits on the fifth
  EXPECT_EQ(Names(first), (std::vector<std::string>{"Name1", "Name2", "Name3", "Name4"}));
  producer.join();
  queue.Close();
  EXPECT_EQ(Names(queue.Take(100, Far())), (std::vector<std::string>{"Name5", "Name6"}));
  EXPECT_EQ(queue.Dropped(), 0u);
  EXPECT_TRUE(queue.Finished());
}

// An output larger than the whole queue waits until the queue is empty and
// then goes alone, so that the queue holds at most one such output.
TEST(OtlpQueue, AnOutputLargerThanTheQueueWaitsToGoAlone) {
  const std::size_t one = velmark_otlp::QueuedBytes(Record(0));
  OutputQueue queue({100, 2 * one, true});
  ASSERT_EQ(queue.Push(Record(1), 0), Admission::Taken);
  std::thread producer([&queue] { EXPECT_EQ(queue.Push(Record(2, 5000), 0), Admission::Taken); });
  EXPECT_EQ(Names(queue.Take(100, Far())), (std::vector<std::string>{"Name1"}));
  producer.join();
  queue.Close();
  EXPECT_EQ(Names(queue.Take(100, Far())), (std::vector<std::string>{"Name2"}));
  EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(OtlpQueue, ClosingGivesUpTheWaitingProducers) {
  OutputQueue queue({1, std::size_t{1} << 20, true});
  ASSERT_EQ(queue.Push(Record(1), 0), Admission::Taken);
  std::thread producer([&queue] { EXPECT_EQ(queue.Push(Record(2), 0), Admission::Closed); });
  // Closed while the producer waits for room (or before it comes to wait):
  // its output is dropped, and what was queued is still taken.
  queue.Close();
  producer.join();
  EXPECT_EQ(queue.Dropped(), 1u);
  EXPECT_EQ(queue.Push(Record(3), 0), Admission::Closed);
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(Names(queue.Take(100, Far())), (std::vector<std::string>{"Name1"}));
}

// A flush waits for the outputs taken in before it, until their fate is
// known (settled), or they are dropped at a shutdown deadline.
TEST(OtlpQueue, AFlushWaitsForWhatWasTakenInBeforeIt) {
  OutputQueue queue({10, std::size_t{1} << 20, false});
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(queue.Push(Record(i), 0), Admission::Taken);
  EXPECT_FALSE(queue.Flush(OutputQueue::Clock::now()));
  const auto taken = queue.Take(2, Far());
  queue.Settled(taken.size());
  EXPECT_FALSE(queue.Flush(OutputQueue::Clock::now())) << "one still queued";
  EXPECT_EQ(queue.DropQueued(), 1u);
  EXPECT_TRUE(queue.Flush(OutputQueue::Clock::now()));
  EXPECT_EQ(queue.Dropped(), 1u);
}

}  // namespace

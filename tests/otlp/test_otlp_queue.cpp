// The exporter's queue: bounded in outputs and bytes; a full queue drops and
// counts, or, with the waiting admission, makes the producer wait and loses
// nothing; a backlog taken in order; what a flush waits for; the flat form
// outputs are queued in.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VelmarkOtlp/detail/Flat.h"
#include "VelmarkOtlp/detail/Queue.h"

namespace {

using velmark_otlp::OutputQueue;
using Admission = OutputQueue::Admission;
namespace flat = velmark_otlp::flat;
namespace host = moxcore::host;

constexpr auto kNever = std::chrono::hours(24);

// The flat form of a record named NameN.
std::string Record(int n, std::size_t valueBytes = 8) {
  std::string out;
  flat::Flatten(host::RecordOutput{"Area", "Name" + std::to_string(n), std::string(valueBytes, 'v'), ""}, out);
  return out;
}

OutputQueue::Clock::time_point Far() { return OutputQueue::Clock::now() + kNever; }

// The names of the records `queue` gives, taking at most `batch`, and the
// line of the last.
std::vector<std::string> Take(OutputQueue& queue, std::size_t batch, OutputQueue::Clock::time_point until,
                              std::int64_t* lastLine = nullptr) {
  velmark_otlp::Batch taken;
  queue.Take(batch, until, taken);
  std::vector<std::string> names;
  flat::Outputs outputs;
  for (std::size_t i = 0; i < taken.count; ++i) {
    EXPECT_EQ(outputs.Read(std::get<std::string>(taken.slots[i].output)), flat::Kind::Record);
    names.push_back(outputs.record.name);
    if (lastLine != nullptr) *lastLine = taken.slots[i].line;
  }
  return names;
}

TEST(OtlpQueue, AFullQueueDropsAndCountsByOutputsAndBytes) {
  const std::size_t one = velmark_otlp::QueuedBytes(Record(0));
  OutputQueue byCount({3, std::size_t{1} << 20, false});
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(byCount.Push(Record(i), 0), i <= 3 ? Admission::Taken : Admission::Full) << i;
  }
  EXPECT_EQ(byCount.Queued(), 3u);
  EXPECT_EQ(byCount.Dropped(), 2u);
  std::int64_t line = 0;
  EXPECT_EQ(Take(byCount, 10, OutputQueue::Clock::now(), &line), (std::vector<std::string>{"Name1", "Name2", "Name3"}));
  EXPECT_EQ(line, 3) << "lines count what was taken in";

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
  // Take answers once the producer waits on the fifth.
  EXPECT_EQ(Take(queue, 100, Far()), (std::vector<std::string>{"Name1", "Name2", "Name3", "Name4"}));
  producer.join();
  queue.Close();
  EXPECT_EQ(Take(queue, 100, Far()), (std::vector<std::string>{"Name5", "Name6"}));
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
  EXPECT_EQ(Take(queue, 100, Far()), (std::vector<std::string>{"Name1"}));
  producer.join();
  queue.Close();
  EXPECT_EQ(Take(queue, 100, Far()), (std::vector<std::string>{"Name2"}));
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
  EXPECT_EQ(Take(queue, 100, Far()), (std::vector<std::string>{"Name1"}));
}

// A flush waits for the outputs taken in before it, until their fate is
// known (settled), or they are dropped at a shutdown deadline.
TEST(OtlpQueue, AFlushWaitsForWhatWasTakenInBeforeIt) {
  OutputQueue queue({10, std::size_t{1} << 20, false});
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(queue.Push(Record(i), 0), Admission::Taken);
  EXPECT_FALSE(queue.Flush(OutputQueue::Clock::now()));
  queue.Settled(Take(queue, 2, Far()).size());
  EXPECT_FALSE(queue.Flush(OutputQueue::Clock::now())) << "one still queued";
  EXPECT_EQ(queue.DropQueued(), 1u);
  EXPECT_TRUE(queue.Flush(OutputQueue::Clock::now()));
  EXPECT_EQ(queue.Dropped(), 1u);
}

// A batch smaller than the queue takes the oldest outputs, and what stays
// keeps its order among the outputs after it; the slots the exporter gave
// back serve the next outputs.
TEST(OtlpQueue, ABacklogIsTakenInOrder) {
  OutputQueue queue({10, std::size_t{1} << 20, false});
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(queue.Push(Record(i), 0), Admission::Taken);
  EXPECT_EQ(Take(queue, 2, Far()), (std::vector<std::string>{"Name1", "Name2"}));
  ASSERT_EQ(queue.Push(Record(6, 100), 0), Admission::Taken);
  EXPECT_EQ(Take(queue, 10, OutputQueue::Clock::now()), (std::vector<std::string>{"Name3", "Name4", "Name5", "Name6"}));
  ASSERT_EQ(queue.Push(Record(7), 0), Admission::Taken);
  EXPECT_EQ(Take(queue, 10, OutputQueue::Clock::now()), (std::vector<std::string>{"Name7"}));
}

// Each kind of output reads back from its flat form as it was, also into an
// output that held a longer one before.
TEST(OtlpQueue, TheFlatFormKeepsEveryField) {
  host::EventOutput event{"D", "C", "failure", "e", 2, {{"g", "k1", std::string("v\0\xff", 3), 1}, {"", "k2", "", 0}}};
  host::GroupOutput group{"A", "g", true, "E", "detail", {{"p", "1"}, {"q", ""}}};
  host::MarkerOutput marker{"m", "v", true, "s"};
  host::ActivityOutput activity{false, "VX::KernelLoad", 12.5};
  host::TaskOutput task{"cpu-bound", -500};
  host::RecordOutput record{"A", "N", "v", "d"};
  VelmarkTrace::ResultOutput result{"GetSessionLoggingValue", "{}"};
  flat::Outputs outputs;
  std::string out;
  flat::Flatten(host::EventOutput{"X", "Y", "Z", "W", 0, std::vector<host::EventItemOutput>(5)}, out);
  outputs.Read(out);
  const auto read = [&](const auto& output, flat::Kind kind) {
    flat::Flatten(output, out);
    EXPECT_EQ(outputs.Read(out), kind);
  };
  read(event, flat::Kind::Event);
  EXPECT_EQ(outputs.event.domain + outputs.event.category + outputs.event.kind + outputs.event.eventName, "DCfailuree");
  EXPECT_EQ(outputs.event.policy, 2);
  ASSERT_EQ(outputs.event.items.size(), 2u);
  EXPECT_EQ(outputs.event.items[0].value, std::string("v\0\xff", 3));
  EXPECT_EQ(outputs.event.items[0].privacy, 1);
  EXPECT_EQ(outputs.event.items[1].group + outputs.event.items[1].key, "k2");
  read(group, flat::Kind::Group);
  EXPECT_TRUE(outputs.group.isEventGroup);
  EXPECT_EQ(outputs.group.eventName + outputs.group.detail, "Edetail");
  EXPECT_EQ(outputs.group.pairs, group.pairs);
  read(marker, flat::Kind::Marker);
  EXPECT_TRUE(outputs.marker.hasSecond);
  EXPECT_EQ(outputs.marker.second, "s");
  read(activity, flat::Kind::Activity);
  EXPECT_FALSE(outputs.activity.begin);
  EXPECT_EQ(outputs.activity.elapsedMs, 12.5);
  read(task, flat::Kind::Task);
  EXPECT_EQ(outputs.task.arg, -500);
  read(record, flat::Kind::Record);
  EXPECT_EQ(outputs.record.detail, "d");
  read(result, flat::Kind::Result);
  EXPECT_EQ(outputs.result.valueJson, "{}");
}

}  // namespace

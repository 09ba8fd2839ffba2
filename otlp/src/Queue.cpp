// The exporter's bounded queue.

#include "VelmarkOtlp/detail/Queue.h"

#include <algorithm>
#include <utility>

namespace velmark_otlp {
namespace {

namespace host = moxcore::host;

// A share for each text and list entry beside its bytes.
constexpr std::size_t kEntryBytes = 16;

std::size_t BytesOf(const std::vector<KeyValue>& attributes) {
  std::size_t bytes = 0;
  for (const KeyValue& attribute : attributes)
    bytes += attribute.key.size() + attribute.value.text.size() + kEntryBytes;
  return bytes;
}

struct Bytes {
  std::size_t operator()(const host::EventOutput& event) const {
    std::size_t bytes = event.domain.size() + event.category.size() + event.kind.size() + event.eventName.size();
    for (const auto& item : event.items) bytes += item.group.size() + item.key.size() + item.value.size() + kEntryBytes;
    return bytes;
  }
  std::size_t operator()(const host::RecordOutput& record) const {
    return record.area.size() + record.name.size() + record.value.size() + record.detail.size();
  }
  std::size_t operator()(const host::GroupOutput& group) const {
    std::size_t bytes = group.area.size() + group.group.size() + group.eventName.size() + group.detail.size();
    for (const auto& pair : group.pairs) bytes += pair.first.size() + pair.second.size() + kEntryBytes;
    return bytes;
  }
  std::size_t operator()(const host::MarkerOutput& marker) const {
    return marker.key.size() + marker.value.size() + marker.second.size();
  }
  std::size_t operator()(const host::ActivityOutput& activity) const { return activity.name.size(); }
  std::size_t operator()(const host::TaskOutput& task) const { return task.executor.size(); }
  std::size_t operator()(const VelmarkOtlp::ResultOutput& result) const {
    return result.call.size() + result.valueJson.size();
  }
  std::size_t operator()(const EncodedOutput& output) const {
    const Encoded& encoded = output.encoded;
    if (!encoded.isMetrics) return encoded.record.body.text.size() + BytesOf(encoded.record.attributes);
    std::size_t bytes = 0;
    for (const Metric& metric : encoded.metrics) {
      bytes += metric.name.size() + metric.description.size() + metric.unit.size();
      for (const NumberPoint& point : metric.points) bytes += BytesOf(point.attributes) + kEntryBytes;
    }
    return bytes;
  }
  std::size_t operator()(const WholeRequest& request) const { return request.json.size(); }
};

}  // namespace

std::size_t QueuedBytes(const AnyOutput& output) { return sizeof(QueuedOutput) + std::visit(Bytes{}, output); }

OutputQueue::OutputQueue(Limits limits) : limits_(limits) {}

bool OutputQueue::Room(std::size_t bytes) const {
  if (queue_.size() >= limits_.maxOutputs) return false;
  // One output larger than the whole queue fits an empty queue only.
  return bytes_ + bytes <= limits_.maxBytes || queue_.empty();
}

OutputQueue::Admission OutputQueue::Push(AnyOutput&& output, std::uint64_t timeUnixNano) {
  const std::size_t bytes = QueuedBytes(output);
  std::unique_lock<std::mutex> lock(mutex_);
  if (limits_.waitWhenFull && !closed_ && !Room(bytes)) {
    ++waiting_;
    work_.notify_all();  // the exporter's thread takes what is there without waiting for a full batch
    room_.wait(lock, [&] { return closed_ || Room(bytes); });
    --waiting_;
  }
  const bool oversized = !limits_.waitWhenFull && bytes > limits_.maxBytes;
  if (closed_ || oversized || !Room(bytes)) {
    ++dropped_;
    return closed_ ? Admission::Closed : Admission::Full;
  }
  queue_.push_back(QueuedOutput{std::move(output), ++line_, timeUnixNano, bytes});
  bytes_ += bytes;
  ++queued_;
  // Only a full batch wakes the exporter's thread: waking it for every
  // output would cost each reporting call a system call.
  if (queue_.size() == batch_) work_.notify_all();
  return Admission::Taken;
}

std::vector<QueuedOutput> OutputQueue::Take(std::size_t batch, Clock::time_point until) {
  std::vector<QueuedOutput> taken;
  Take(batch, until, taken);
  return taken;
}

void OutputQueue::Take(std::size_t batch, Clock::time_point until, std::vector<QueuedOutput>& taken) {
  taken.clear();
  std::unique_lock<std::mutex> lock(mutex_);
  batch_ = batch;
  work_.wait_until(lock, until,
                   [&] { return queue_.size() >= batch || flushTarget_ > taken_ || waiting_ > 0 || closed_; });
  const std::size_t count = std::min(queue_.size(), batch);
  taken.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    bytes_ -= queue_.front().bytes;
    taken.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  taken_ += count;
  if (count > 0) room_.notify_all();
}

void OutputQueue::Settled(std::uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settledCount_ += count;
  }
  settled_.notify_all();
}

std::uint64_t OutputQueue::DropQueued() {
  std::uint64_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = queue_.size();
    queue_.clear();
    bytes_ = 0;
    taken_ += count;
    settledCount_ += count;
    dropped_ += count;
  }
  room_.notify_all();
  settled_.notify_all();
  return count;
}

bool OutputQueue::Flush(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = queued_;
  flushTarget_ = std::max(flushTarget_, target);
  work_.notify_all();
  return settled_.wait_until(lock, until, [&] { return settledCount_ >= target || stopped_; }) &&
         settledCount_ >= target;
}

void OutputQueue::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  work_.notify_all();
  room_.notify_all();
}

bool OutputQueue::Finished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ && queue_.empty();
}

void OutputQueue::Stopped() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  settled_.notify_all();
}

std::uint64_t OutputQueue::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queued_;
}

std::uint64_t OutputQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace velmark_otlp

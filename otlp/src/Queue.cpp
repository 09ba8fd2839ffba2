// The exporter's bounded queue.

#include "VelmarkOtlp/detail/Queue.h"

#include <algorithm>
#include <utility>

namespace velmark_otlp {
namespace {

// A share for each output beside its bytes.
constexpr std::size_t kEntryBytes = 16;

std::size_t BytesOf(const std::vector<KeyValue>& attributes) {
  std::size_t bytes = 0;
  for (const KeyValue& attribute : attributes)
    bytes += attribute.key.size() + attribute.value.text.size() + kEntryBytes;
  return bytes;
}

struct Bytes {
  std::size_t operator()(const std::string& flat) const { return flat.size(); }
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
  if (size_ >= limits_.maxOutputs) return false;
  // One output larger than the whole queue fits an empty queue only.
  return bytes_ + bytes <= limits_.maxBytes || size_ == 0;
}

OutputQueue::Admission OutputQueue::Admit(std::unique_lock<std::mutex>& lock, std::size_t bytes) {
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
  return Admission::Taken;
}

QueuedOutput& OutputQueue::NextSlot(std::uint64_t timeUnixNano, std::size_t bytes) {
  if (size_ == slots_.size()) slots_.emplace_back();
  QueuedOutput& slot = slots_[size_++];
  slot.line = ++line_;
  slot.timeUnixNano = timeUnixNano;
  slot.bytes = bytes;
  bytes_ += bytes;
  return slot;
}

bool OutputQueue::Taken() {
  ++queued_;
  // Only a full batch wakes the exporter's thread: waking it for every
  // output would cost each reporting call a system call.
  return size_ == batch_;
}

OutputQueue::Admission OutputQueue::Push(const std::string& flat, std::uint64_t timeUnixNano) {
  const std::size_t bytes = sizeof(QueuedOutput) + flat.size();
  std::unique_lock<std::mutex> lock(mutex_);
  const Admission admission = Admit(lock, bytes);
  if (admission != Admission::Taken) return admission;
  QueuedOutput& slot = NextSlot(timeUnixNano, bytes);
  if (auto* buffer = std::get_if<std::string>(&slot.output)) {
    buffer->assign(flat);  // into the capacity an earlier output left
  } else {
    slot.output.emplace<std::string>(flat);
  }
  if (Taken()) {
    // Woken after the lock is let go: woken under it, the exporter's thread
    // would run only to wait for the lock this thread holds.
    lock.unlock();
    work_.notify_all();
  }
  return admission;
}

OutputQueue::Admission OutputQueue::Push(AnyOutput&& output, std::uint64_t timeUnixNano) {
  const std::size_t bytes = QueuedBytes(output);
  std::unique_lock<std::mutex> lock(mutex_);
  const Admission admission = Admit(lock, bytes);
  if (admission != Admission::Taken) return admission;
  NextSlot(timeUnixNano, bytes).output = std::move(output);
  if (Taken()) {
    // Woken after the lock is let go: woken under it, the exporter's thread
    // would run only to wait for the lock this thread holds.
    lock.unlock();
    work_.notify_all();
  }
  return admission;
}

void OutputQueue::Take(std::size_t batch, Clock::time_point until, Batch& taken) {
  std::unique_lock<std::mutex> lock(mutex_);
  batch_ = batch;
  work_.wait_until(lock, until, [&] { return size_ >= batch || flushTarget_ > taken_ || waiting_ > 0 || closed_; });
  const std::size_t count = std::min(size_, batch);
  if (count == size_) {
    // All of it: the two vectors of slots change places, so that the lock
    // is held for no copy and each keeps its buffers for later outputs.
    std::swap(slots_, taken.slots);
    bytes_ = 0;
  } else {
    // A backlog: the first `count` change places with the taken slots, and
    // the rest move to the front (buffers swapped, not copied).
    if (taken.slots.size() < count) taken.slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      bytes_ -= slots_[i].bytes;
      std::swap(taken.slots[i], slots_[i]);
    }
    for (std::size_t i = count; i < size_; ++i) std::swap(slots_[i - count], slots_[i]);
  }
  taken.count = count;
  size_ -= count;
  taken_ += count;
  lock.unlock();
  if (count > 0) room_.notify_all();
}

bool OutputQueue::Wanted(bool due) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return (due && size_ > 0) || (batch_ > 0 && size_ >= batch_) || flushTarget_ > taken_ || waiting_ > 0;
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
    count = size_;
    size_ = 0;  // the slots keep their buffers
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
  return closed_ && size_ == 0;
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

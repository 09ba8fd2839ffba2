#pragma once

// The exporter's queue: what the reporting threads hand over, waiting for
// the exporter's thread. It is bounded in outputs and in the bytes of their
// texts. An output is held in its flat form (Flat.h), in a slot whose buffer
// is reused: the queue and the exporter's thread swap their vectors of
// slots, so that taking a batch copies nothing under the lock and the next
// outputs are written into buffers that have grown to their sizes. A full queue drops the output (and counts it), or,
// when asked to wait (Options::waitWhenFull, for tools and batch jobs), makes the producer wait for room; an output
// larger than the whole queue then waits for the queue to be empty and goes alone, so that memory stays bounded either
// way. The queue also keeps what ForceFlush waits for: outputs whose fate is known.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/Records.h"
#include "moxcore/HostObserver.h"

namespace velmark_otlp {

// An output encoded by the caller (velmark-host), with its origin.
struct EncodedOutput {
  std::shared_ptr<const Origin> origin;
  Encoded encoded;
};
// A whole request in OTLP/JSON (Exporter::ExportRequest).
struct WholeRequest {
  std::string json;
};

// A module's output in its flat form (Flat.h), an output velmark-host encoded,
// or a whole request.
using AnyOutput = std::variant<std::string, EncodedOutput, WholeRequest>;

struct QueuedOutput {
  AnyOutput output;
  std::int64_t line = 0;           // from 1, in the order taken
  std::uint64_t timeUnixNano = 0;  // when it was handed over
  std::size_t bytes = 0;           // what it counts against maxBytes
};

// What the exporter's thread takes: the first `count` of `slots` (the others
// are spare slots, kept for their buffers).
struct Batch {
  std::vector<QueuedOutput> slots;
  std::size_t count = 0;
};

// The bytes an output counts against the queue's limit: its texts and a
// share for the structures around them.
std::size_t QueuedBytes(const AnyOutput& output);

class OutputQueue {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::size_t maxOutputs = 2048;
    std::size_t maxBytes = std::size_t{64} << 20;
    bool waitWhenFull = false;
  };
  explicit OutputQueue(Limits limits);

  enum class Admission { Taken, Full, Closed };
  // From any thread: takes the output, or answers why not (and counts it as
  // dropped). With waitWhenFull, Full never happens: it waits for room. The
  // flat form is copied into a slot's buffer; the others are moved in.
  Admission Push(const std::string& flat, std::uint64_t timeUnixNano);
  Admission Push(AnyOutput&& output, std::uint64_t timeUnixNano);

  // The exporter's thread: waits until `batch` outputs are queued, a flush
  // or a producer waits, the queue is closed, or `until`; then takes at most
  // `batch` outputs (none when nothing is queued) into `taken`, whose slots
  // it swaps with the queue's.
  void Take(std::size_t batch, Clock::time_point until, Batch& taken);
  // The exporter's thread: whether outputs ask to be taken now (a full batch
  // of the last Take's size, a flush, a producer waiting for room, or, when
  // `due`, any output), so that other work (the outbox) lets them go first.
  bool Wanted(bool due) const;
  // The exporter's thread: the fate of `count` outputs it took is known.
  void Settled(std::uint64_t count);
  // Drops everything queued (a shutdown deadline has passed); answers how many.
  std::uint64_t DropQueued();

  // Waits until every output taken before the call is settled, or `until`;
  // true when they are.
  bool Flush(Clock::time_point until);
  // Takes nothing more; producers waiting for room give up (dropped).
  void Close();
  // True once closed and empty.
  bool Finished() const;
  // Ends Flush waits for good (the exporter's thread has stopped).
  void Stopped();

  std::uint64_t Queued() const;   // taken in, ever
  std::uint64_t Dropped() const;  // refused or dropped here, ever

 private:
  bool Room(std::size_t bytes) const;
  // Under the lock: waits for room when the queue waits, then answers
  // whether the output may go in (counting it as dropped when not).
  Admission Admit(std::unique_lock<std::mutex>& lock, std::size_t bytes);
  // Under the lock, after Admit: the next slot, with its line and time.
  QueuedOutput& NextSlot(std::uint64_t timeUnixNano, std::size_t bytes);
  // Under the lock, after writing the slot: whether to wake the exporter's
  // thread (once the lock is let go).
  bool Taken();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable work_;     // the exporter's thread: a batch, a flush, a waiting producer, closing
  std::condition_variable room_;     // producers waiting for room
  std::condition_variable settled_;  // Flush
  std::vector<QueuedOutput> slots_;  // the first size_ queued, in the order taken in
  std::size_t size_ = 0;
  std::size_t bytes_ = 0;
  std::int64_t line_ = 0;
  std::uint64_t queued_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t settledCount_ = 0;
  std::uint64_t flushTarget_ = 0;
  std::size_t waiting_ = 0;  // producers waiting for room
  std::size_t batch_ = 0;    // what the exporter's thread waits for (Take)
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace velmark_otlp

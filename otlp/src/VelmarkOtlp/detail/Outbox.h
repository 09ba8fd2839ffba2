#pragma once

// The outbox: a directory of requests that could not be delivered when they
// were made, kept in their wire form until a receiver takes them. Used by the
// exporter's thread only; several exporters (of one process or several) may
// share the directory.
//
// - Each request is one file, named by the time it was made, its writer and
//   a sequence number (oldest first by name): a header (the signal, the
//   content type and encoding, the time it was made, its outputs and its
//   body's size), the body as it is sent, and a CRC-32 of all that.
// - A request is committed when it is written under a temporary name,
//   flushed to the disk, renamed to its own name and the directory flushed
//   (OutboxFiles.h); a killed writer leaves at most a temporary file, never
//   read, and removed once it is an hour old.
// - A request is claimed before it is read (sent or dropped), and removed
//   while claimed: no two claims hold one request, and the system lets go of
//   the claims of a process that dies.
// - Within `maxBytes` (the requests' files, of every writer) and `maxAge`:
//   the oldest go first, counted.
// - A file that is not a whole request of the outbox (damaged, foreign, a
//   directory, a link) is left alone, and reported and counted once.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelmarkOtlp/Wire.h"
#include "VelmarkOtlp/detail/OutboxFiles.h"

namespace velmark_otlp {

// What the outbox keeps of a request beside its body.
struct StoredMeta {
  RequestKind signal = RequestKind::Logs;
  std::string contentType;  // application/x-protobuf or application/json
  bool gzip = false;        // the body is gzip-compressed (Content-Encoding: gzip)
  std::uint64_t madeUnixNano = 0;
  std::uint64_t outputs = 0;  // the outputs handed over that it holds
};

// The file of a request, and the request of a file ("" when it is a whole
// one, else what is wrong with it).
std::string OutboxFileOf(const StoredMeta& meta, const std::string& body);
std::string ReadOutboxFile(const std::string& file, StoredMeta& meta, std::string& body);

class Outbox {
 public:
  struct Settings {
    std::string directory;
    std::uint64_t maxBytes = std::uint64_t{64} << 20;
    std::uint64_t maxAgeSeconds = 7 * 24 * 3600;
    // The clock of the age limit (Unix time in nanoseconds); empty: the
    // system's.
    std::function<std::uint64_t()> nowUnixNano;
    // Called at each step of a commit ("written", "renamed", "committed"),
    // so that a test can stop a process at a known point.
    std::function<void(const char* step)> step;
  };
  explicit Outbox(Settings settings);

  const std::string& Directory() const { return settings_.directory; }

  // Looks at the directory afresh (creating it when it is not there): the
  // requests other writers left, those gone, what the limits drop, files left
  // alone.
  void Look();

  // Commits a request; then the oldest go until the outbox is within its byte
  // limit. False, with `error` set, when it could not be committed (the
  // directory cannot be written, the disk is full, the request alone is
  // larger than the limit).
  bool Keep(const StoredMeta& meta, const std::string& body, std::string& error);

  // A request claimed for sending.
  struct Claimed {
    std::string name;
    StoredMeta meta;
    std::string body;
    outbox_files::Claim claim;
  };
  // Claims the oldest whole request of a signal `wanted` answers true for,
  // dropping on the way those past their age; false when there is none that
  // no other claim holds.
  bool ClaimOldest(const std::function<bool(RequestKind)>& wanted, Claimed& claimed);
  // Removes a claimed request (the receiver took it, or refused it for good).
  void Remove(Claimed& claimed);

  // Whether it holds a request of `signal` (as it last looked).
  bool Holds(RequestKind signal) const { return held_[static_cast<int>(signal)] > 0; }
  bool Empty() const { return index_.empty(); }
  // The outputs of the requests this outbox kept that are still there.
  std::uint64_t OwnOutputs() const { return ownOutputs_; }

  // What happened since the last call.
  struct Tally {
    std::uint64_t droppedOutputs = 0;  // by the limits
    std::uint64_t damagedFiles = 0;    // found, left alone
    std::string problem;               // the latest thing to say
  };
  Tally TakeTally();

 private:
  struct Entry {
    RequestKind signal = RequestKind::Logs;
    std::uint64_t bytes = 0;
    std::uint64_t madeUnixNano = 0;
    std::uint64_t ownOutputs = 0;  // of a request this outbox kept
  };
  using Index = std::map<std::string, Entry>;

  std::uint64_t Now() const;
  bool Expired(const Entry& entry) const;
  std::string Path(const std::string& name) const;
  bool Ready(std::string& error);
  Entry& Add(const std::string& name, RequestKind signal, std::uint64_t bytes, std::uint64_t made);
  // Forgets an entry (gone, or left alone).
  Index::iterator Forget(Index::iterator entry);
  // Reports a file left alone, once.
  void LeaveAlone(const std::string& name, const std::string& why);
  // The claimed request of `entry`, read whole; "" or what is wrong with it.
  std::string ReadClaimed(Index::iterator entry, outbox_files::Claim& claim, StoredMeta& meta, std::string& body);
  // Claims, checks and removes a request for a limit; answers the next entry.
  Index::iterator Drop(Index::iterator entry, const char* limit);
  // Drops the oldest requests (but `spared`) until the outbox is within its
  // byte limit, or only held ones are left.
  void Trim(const std::string& spared);
  void SweepTemporary(const outbox_files::Entry& file);

  Settings settings_;
  bool ready_ = false;  // the directory was made
  std::uint64_t writer_ = 0;
  std::uint32_t sequence_ = 0;
  Index index_;
  std::uint64_t bytes_ = 0;         // of the index's requests
  std::uint64_t held_[2] = {0, 0};  // the index's requests of each signal
  std::uint64_t ownOutputs_ = 0;
  std::set<std::string> leftAlone_;
  Tally tally_;
};

}  // namespace velmark_otlp

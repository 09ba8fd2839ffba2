// The outbox: requests kept as files, committed whole, claimed before they
// are sent or dropped, within a limit in bytes and in age.

#include "VelmarkOtlp/detail/Outbox.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>

#include "VelmarkTrace/Printable.h"

namespace velmark_otlp {
namespace {

namespace files = outbox_files;

// ReadOutboxFile compares this line in full, so changing its text makes the files already on disk
// unreadable, and they are then left alone.
constexpr char kMagic[] = "velmark-otlp-outbox 1\n";
constexpr std::size_t kTrailerBytes = 16;  // "\ncrc32 " 8 hex digits "\n"
// A temporary file older than this is one its writer, killed, left.
constexpr std::int64_t kTemporaryGraceSeconds = 3600;
// The files left alone that are remembered (and so reported once each).
constexpr std::size_t kMaxLeftAlone = 4096;

const char* SignalName(RequestKind signal) { return signal == RequestKind::Logs ? "logs" : "metrics"; }

// zlib takes the length as a uInt, so the bytes go in by chunks of at most 1 GiB and a larger
// size_t is not cut off. The length is separate from the string so that a reader can sum a file up
// to its trailer.
std::uint32_t Crc32(const std::string& bytes, std::size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t done = 0; done < length;) {
    const uInt chunk = static_cast<uInt>(std::min<std::size_t>(length - done, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), chunk);
    done += chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

// False when the text is too short, so callers may test fixed positions without a length check.
// Hexadecimal digits count in lower case only, as NameOf and the trailer write them.
bool Digits(const std::string& text, std::size_t at, std::size_t count, int base) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (!(digit || (base == 16 && c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// MADE-WRITER-SEQUENCE.SIGNAL: 20 decimal digits, 16 and 8 hexadecimal ones.
constexpr std::size_t kStemBytes = 20 + 1 + 16 + 1 + 8;

// The stem is 46 bytes, so the dot stands at index 46 and the suffix starts at 47. Twenty digits
// can exceed 64 bits: 18446744073709551615 passes, one more makes from_chars report an error and
// the name is refused. On false, signal may already have been set.
bool ParseName(const std::string& name, RequestKind& signal, std::uint64_t& made) {
  if (name.size() <= kStemBytes + 1 || !Digits(name, 0, 20, 10) || name[20] != '-' || !Digits(name, 21, 16, 16) ||
      name[37] != '-' || !Digits(name, 38, 8, 16) || name[kStemBytes] != '.') {
    return false;
  }
  const std::string suffix = name.substr(kStemBytes + 1);
  if (suffix == "logs") {
    signal = RequestKind::Logs;
  } else if (suffix == "metrics") {
    signal = RequestKind::Metrics;
  } else {
    return false;
  }
  const auto [end, error] = std::from_chars(name.data(), name.data() + 20, made);
  return error == std::errc() && end == name.data() + 20;
}

// Recognises the temporary names Keep makes: a dot, a full outbox name, then ".tmp". Those 1 + 4
// extra bytes are the 5 taken off before parsing, and any other dot file is not swept.
bool IsTemporary(const std::string& name) {
  RequestKind signal;
  std::uint64_t made = 0;
  return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
         ParseName(name.substr(1, name.size() - 5), signal, made);
}

// The zero padding makes the order of names the order of their times: 5 becomes
// 00000000000000000005 and sorts before 10. Trim and ClaimOldest count on that to meet the oldest
// request first. The writer and the sequence keep apart requests made in the same nanosecond.
std::string NameOf(std::uint64_t made, std::uint64_t writer, std::uint32_t sequence, RequestKind signal) {
  char stem[kStemBytes + 1];
  std::snprintf(stem, sizeof stem, "%020llu-%016llx-%08lx", static_cast<unsigned long long>(made),
                static_cast<unsigned long long>(writer), static_cast<unsigned long>(sequence));
  return std::string(stem) + "." + SignalName(signal);
}

// One "key value" line of the header at `at`; false when it is not there.
bool HeaderLine(const std::string& file, std::size_t& at, const char* key, std::string& value) {
  const std::string prefix = std::string(key) + " ";
  if (file.compare(at, prefix.size(), prefix) != 0) return false;
  const std::size_t end = file.find('\n', at);
  if (end == std::string::npos) return false;
  value = file.substr(at + prefix.size(), end - at - prefix.size());
  // Moved only when the line was found, and then to at most the file's size, so the next compare
  // starts within the string.
  at = end + 1;
  return true;
}

// Accepts only the form std::to_string writes: "0" and "120" pass, while "", "007", "-1", "12x"
// and a number beyond 64 bits do not.
bool Number(const std::string& text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Drawn once for each Outbox, so that several of them writing into one directory do not choose the
// same file names.
std::uint64_t RandomWriter() {
  std::random_device device;
  std::uint64_t writer = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  // Mixed with the time, in case the device repeats itself.
  writer ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return writer;
}

}  // namespace

// The header's lines stand in the order ReadOutboxFile expects, and an empty line ends them. The
// body follows as it is, its length told by the header: a body of 5 bytes is announced as "body
// 5". Any change here needs the same change in the reader.
std::string OutboxFileOf(const StoredMeta& meta, const std::string& body) {
  std::string file = kMagic;
  file += "signal ";
  file += SignalName(meta.signal);
  file += "\ncontent-type " + meta.contentType;
  file += meta.gzip ? "\ncontent-encoding gzip" : "\ncontent-encoding identity";
  file += "\nmade " + std::to_string(meta.madeUnixNano);
  file += "\noutputs " + std::to_string(meta.outputs);
  file += "\nbody " + std::to_string(body.size()) + "\n\n";
  file.reserve(file.size() + body.size() + kTrailerBytes);
  file += body;
  char trailer[kTrailerBytes + 1];
  // The sum is taken before the trailer is added, so it covers the first line, the header and the
  // body but not itself.
  std::snprintf(trailer, sizeof trailer, "\ncrc32 %08lx\n", static_cast<unsigned long>(Crc32(file, file.size())));
  file.append(trailer, kTrailerBytes);
  return file;
}

// Returns an empty string on success, otherwise a reason worded to end LeaveAlone's message. The
// checksum is tested before the header is parsed. The body is assigned only on success, but meta
// may be partly filled when a reason is returned.
std::string ReadOutboxFile(const std::string& file, StoredMeta& meta, std::string& body) {
  const std::size_t magic = sizeof kMagic - 1;
  if (file.size() < magic + kTrailerBytes || file.compare(0, magic, kMagic) != 0) {
    return "it does not begin as a request of the outbox";
  }
  // Cannot wrap below zero, because the size was checked above. A file cut short most likely has
  // other bytes at this place and is told apart from one whose contents changed.
  const std::size_t trailer = file.size() - kTrailerBytes;
  if (file.compare(trailer, 7, "\ncrc32 ") != 0 || !Digits(file, trailer + 7, 8, 16) || file.back() != '\n') {
    return "it does not end with its checksum (a request written in part)";
  }
  std::uint32_t stored = 0;
  std::from_chars(file.data() + trailer + 7, file.data() + trailer + 15, stored, 16);
  if (stored != Crc32(file, trailer)) return "its checksum does not match its contents";
  std::size_t at = magic;
  std::string signal, type, encoding, made, outputs, size;
  // The lines are read in this fixed order, each starting where the last one ended. The test of at
  // against the trailer keeps the search from taking the checksum's line for part of the header.
  if (!HeaderLine(file, at, "signal", signal) || !HeaderLine(file, at, "content-type", type) ||
      !HeaderLine(file, at, "content-encoding", encoding) || !HeaderLine(file, at, "made", made) ||
      !HeaderLine(file, at, "outputs", outputs) || !HeaderLine(file, at, "body", size) || at >= trailer ||
      file[at] != '\n') {
    return "its header is not the outbox's";
  }
  ++at;
  std::uint64_t bodyBytes = 0;
  // The body must fill exactly the space up to the trailer: in a file of 200 bytes the trailer is
  // at 184, so a body starting at 150 must be announced as 34 bytes.
  if ((signal != "logs" && signal != "metrics") || (type != "application/x-protobuf" && type != "application/json") ||
      (encoding != "gzip" && encoding != "identity") || !Number(made, meta.madeUnixNano) ||
      !Number(outputs, meta.outputs) || !Number(size, bodyBytes) || bodyBytes != trailer - at) {
    return "its header is not the outbox's";
  }
  meta.signal = signal == "logs" ? RequestKind::Logs : RequestKind::Metrics;
  meta.contentType = type;
  meta.gzip = encoding == "gzip";
  body.assign(file, at, trailer - at);
  return std::string();
}

Outbox::Outbox(Settings settings) : settings_(std::move(settings)), writer_(RandomWriter()) {}

// The clock in the settings, when there is one, stands in for the system's; both count nanoseconds
// since the Unix epoch.
std::uint64_t Outbox::Now() const {
  if (settings_.nowUnixNano) return settings_.nowUnixNano();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// With a limit of 60 seconds, a request 61 seconds old has expired and one of exactly 60 has not.
// One made later than now, as after the clock was set back, is not expired; testing that first
// keeps the unsigned subtraction from wrapping.
bool Outbox::Expired(const Entry& entry) const {
  constexpr std::uint64_t kSecond = 1000000000ull;
  const std::uint64_t now = Now();
  // A limit beyond the clock's range is no limit (and must not wrap round).
  const std::uint64_t limit = std::min<std::uint64_t>(settings_.maxAgeSeconds, UINT64_MAX / kSecond) * kSecond;
  return now > entry.madeUnixNano && now - entry.madeUnixNano > limit;
}

std::string Outbox::Path(const std::string& name) const { return files::Join(settings_.directory, name); }

// The directory is made once and then taken to exist. Look and Keep clear ready_ when reading or
// writing fails, so that the next call tries again.
bool Outbox::Ready(std::string& error) {
  if (ready_) return true;
  error = files::MakeDirectory(settings_.directory);
  ready_ = error.empty();
  return ready_;
}

// The name must not be in the index yet, or its bytes and its count would be added twice. Look
// tests for it first, and Keep brings a name with a new sequence number.
Outbox::Entry& Outbox::Add(const std::string& name, RequestKind signal, std::uint64_t bytes, std::uint64_t made) {
  Entry& entry = index_[name];
  entry.signal = signal;
  entry.bytes = bytes;
  entry.madeUnixNano = made;
  bytes_ += bytes;
  ++held_[static_cast<int>(signal)];
  return entry;
}

// Undoes what Add and Keep counted, before the entry is erased, and leaves the file on disk alone.
// Returns the next entry so that callers can go on with their loop.
Outbox::Index::iterator Outbox::Forget(Index::iterator entry) {
  bytes_ -= entry->second.bytes;
  --held_[static_cast<int>(entry->second.signal)];
  ownOutputs_ -= entry->second.ownOutputs;
  return index_.erase(entry);
}

// The set makes a repeated name return early, so it is counted once however often Look meets it.
// The index is not touched here: callers holding an entry must also Forget it.
void Outbox::LeaveAlone(const std::string& name, const std::string& why) {
  if (leftAlone_.size() >= kMaxLeftAlone || !leftAlone_.insert(name).second) return;
  ++tally_.damagedFiles;
  tally_.problem = "the outbox " + VelmarkTrace::Printable(settings_.directory) + " holds " +
                   VelmarkTrace::Quoted(name) + ", which is left alone: " + why;
}

// The claim must be held. The checksum does not cover the file's name, so the header is compared
// with the entry, whose signal and time came from that name; a file renamed to another time is
// refused.
std::string Outbox::ReadClaimed(Index::iterator entry, files::Claim& claim, StoredMeta& meta, std::string& body) {
  std::string file, error;
  if (!claim.Read(settings_.maxBytes, file, error)) return error;
  error = ReadOutboxFile(file, meta, body);
  if (!error.empty()) return error;
  if (meta.signal != entry->second.signal || meta.madeUnixNano != entry->second.madeUnixNano) {
    return "its header is not that of its name";
  }
  return std::string();
}

// Claims the file first, so that a request being sent is not removed under its sender, and reads
// it to learn how many outputs are lost. Returns the entry to go on with, whether this one was
// forgotten or stepped over, so a caller's loop always advances.
Outbox::Index::iterator Outbox::Drop(Index::iterator entry, const char* limit) {
  files::Claim claim;
  std::string error;
  switch (claim.Take(Path(entry->first), error)) {
    case files::Claim::Result::Held:
      return std::next(entry);  // being sent by another claim
    case files::Claim::Result::Gone:
      return Forget(entry);
    case files::Claim::Result::NotAFile:
      LeaveAlone(entry->first, "it is not a regular file");
      return Forget(entry);
    // The entry stays, so a later pass tries it again.
    case files::Claim::Result::Failed:
      tally_.problem = "the outbox cannot drop " + VelmarkTrace::Quoted(entry->first) + ": " + error;
      return std::next(entry);
    case files::Claim::Result::Claimed:
      break;
  }
  std::string body;
  StoredMeta meta;
  error = ReadClaimed(entry, claim, meta, body);
  if (!error.empty()) {
    LeaveAlone(entry->first, error);
    return Forget(entry);
  }
  error = claim.Remove();
  if (!error.empty()) {
    // Only the entry goes; if the file is still there, the next Look adds it again.
    tally_.problem = "the outbox cannot drop " + VelmarkTrace::Quoted(entry->first) + ": " + error;
    return Forget(entry);
  }
  tally_.droppedOutputs += meta.outputs;
  tally_.problem = "the outbox " + VelmarkTrace::Printable(settings_.directory) + " dropped its oldest request (" +
                   std::to_string(meta.outputs) + " outputs): " + limit;
  return Forget(entry);
}

// Drops from the oldest until the total fits: with a limit of 100 and three requests of 40, the
// first goes and 80 remain. Requests claimed elsewhere are stepped over, so the total can stay
// above the limit until a later call.
void Outbox::Trim(const std::string& spared) {
  const std::string limit = "beyond its limit of " + std::to_string(settings_.maxBytes) + " bytes";
  for (auto entry = index_.begin(); bytes_ > settings_.maxBytes && entry != index_.end();) {
    entry = entry->first == spared ? std::next(entry) : Drop(entry, limit.c_str());
  }
}

// A younger temporary file may still be in the hands of its writer. The result of Remove is not
// needed, since a file that stays is met again by the next Look.
void Outbox::SweepTemporary(const files::Entry& file) {
  const auto nowSeconds = static_cast<std::int64_t>(Now() / 1000000000ull);
  if (file.kind != files::Kind::Regular || nowSeconds - file.modifiedUnixSeconds < kTemporaryGraceSeconds) return;
  files::Remove(Path(file.name));
}

// Brings the index in line with the directory, which other outboxes may share. Entries without a
// file are forgotten before Trim, because their bytes would otherwise make it drop requests that
// fit.
void Outbox::Look() {
  std::string error;
  std::vector<files::Entry> listed;
  if (!Ready(error) || !(error = files::List(settings_.directory, listed)).empty()) {
    ready_ = false;
    tally_.problem = "the outbox " + VelmarkTrace::Printable(settings_.directory) + " cannot be read: " + error;
    return;
  }
  std::set<std::string> present;
  for (const files::Entry& file : listed) {
    if (IsTemporary(file.name)) {
      SweepTemporary(file);
      continue;
    }
    RequestKind signal = RequestKind::Logs;
    std::uint64_t made = 0;
    if (!ParseName(file.name, signal, made)) {
      LeaveAlone(file.name, "it is not one of the outbox's files");
      continue;
    }
    if (file.kind != files::Kind::Regular) {
      LeaveAlone(file.name, "it is not a regular file");
      continue;
    }
    // A name left alone stays out of present as well, so the loop below forgets any entry it still
    // has.
    if (leftAlone_.count(file.name) != 0) continue;
    present.insert(file.name);
    if (index_.count(file.name) == 0) Add(file.name, signal, file.bytes, made);
  }
  for (auto entry = index_.begin(); entry != index_.end();) {
    entry = present.count(entry->first) != 0 ? std::next(entry) : Forget(entry);
  }
  const std::string age = "older than its limit of " + std::to_string(settings_.maxAgeSeconds) + " seconds";
  // Age comes before size, so the space freed by expired requests counts before Trim drops any
  // that are still young enough.
  for (auto entry = index_.begin(); entry != index_.end();) {
    entry = Expired(entry->second) ? Drop(entry, age.c_str()) : std::next(entry);
  }
  Trim(std::string());
}

// Writes and flushes a temporary file, renames it, then flushes the directory; only after that
// does the request enter the index. So a reader of the directory sees the final name only on a
// file written whole. The step callback runs after each stage.
bool Outbox::Keep(const StoredMeta& meta, const std::string& body, std::string& error) {
  const std::string file = OutboxFileOf(meta, body);
  // The whole file is measured, header and trailer included, because Claim::Read applies the same
  // limit to the whole file and would refuse a larger one.
  if (file.size() > settings_.maxBytes) {
    error = "the request (" + std::to_string(file.size()) + " bytes) is larger than the outbox's limit of " +
            std::to_string(settings_.maxBytes) + " bytes";
    return false;
  }
  if (!Ready(error)) return false;
  // The sequence advances even when the write fails, so a retry does not run into a temporary file
  // left by the last attempt.
  const std::string name = NameOf(meta.madeUnixNano, writer_, ++sequence_, meta.signal);
  const std::string temporary = Path("." + name + ".tmp");
  const auto step = [this](const char* what) {
    if (settings_.step) settings_.step(what);
  };
  error = files::WriteNew(temporary, file);
  if (!error.empty()) {
    ready_ = false;  // made again next time, in case it was removed
    return false;
  }
  step("written");
  error = files::Rename(temporary, Path(name));
  if (!error.empty()) {
    files::Remove(temporary);
    return false;
  }
  step("renamed");
  error = files::SyncDirectory(settings_.directory);
  if (!error.empty()) {
    // Not known to be on the disk: not kept, and so not there to be sent.
    files::Remove(Path(name));
    return false;
  }
  step("committed");
  // Counts the file's size, as Look does from the listing. Only requests kept by this object get
  // ownOutputs here; those found by Look do not.
  Add(name, meta.signal, file.size(), meta.madeUnixNano).ownOutputs = meta.outputs;
  ownOutputs_ += meta.outputs;
  // Not the request just kept: when the older ones are all being sent, they
  // are about to go.
  Trim(name);
  return true;
}

// Walks from the oldest and stops at the first wanted request that can be claimed and read. On
// true the file stays claimed and its entry stays in the index until the caller passes it to
// Remove. On false, claimed may hold remains of a request that was refused.
bool Outbox::ClaimOldest(const std::function<bool(RequestKind)>& wanted, Claimed& claimed) {
  const std::string age = "older than its limit of " + std::to_string(settings_.maxAgeSeconds) + " seconds";
  for (auto entry = index_.begin(); entry != index_.end();) {
    if (!wanted(entry->second.signal)) {
      ++entry;
      continue;
    }
    if (Expired(entry->second)) {
      entry = Drop(entry, age.c_str());
      continue;
    }
    std::string error;
    switch (claimed.claim.Take(Path(entry->first), error)) {
      case files::Claim::Result::Held:
        ++entry;
        continue;
      case files::Claim::Result::Gone:
        entry = Forget(entry);
        continue;
      case files::Claim::Result::NotAFile:
        LeaveAlone(entry->first, "it is not a regular file");
        entry = Forget(entry);
        continue;
      case files::Claim::Result::Failed:
        tally_.problem = "the outbox cannot read " + VelmarkTrace::Quoted(entry->first) + ": " + error;
        ++entry;
        continue;
      // This break leaves only the switch and goes on to the reading; each continue above goes to
      // the next entry of the loop.
      case files::Claim::Result::Claimed:
        break;
    }
    error = ReadClaimed(entry, claimed.claim, claimed.meta, claimed.body);
    if (!error.empty()) {
      // The claim belongs to the caller and outlives this loop, so without this the damaged file
      // could stay claimed after returning false.
      claimed.claim.Release();
      LeaveAlone(entry->first, error);
      entry = Forget(entry);
      continue;
    }
    claimed.name = entry->first;
    return true;
  }
  return false;
}

// The entry is forgotten even when the file could not be removed; a later Look finds the file and
// offers it again. The entry is looked up by name because a Look since the claim may already have
// erased it.
void Outbox::Remove(Claimed& claimed) {
  const std::string error = claimed.claim.Remove();
  if (!error.empty()) {
    tally_.problem =
        "the outbox cannot remove " + VelmarkTrace::Quoted(claimed.name) + ", which may be sent again: " + error;
  }
  const auto entry = index_.find(claimed.name);
  if (entry != index_.end()) Forget(entry);
}

// Hands over the counts and starts new ones, so each event is told once. The problem text holds
// only the latest one.
Outbox::Tally Outbox::TakeTally() { return std::exchange(tally_, Tally{}); }

}  // namespace velmark_otlp

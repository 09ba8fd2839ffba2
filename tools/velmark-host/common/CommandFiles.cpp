/*
 * Keeps an output of a command from landing on another of its files. The command first registers
 * its inputs and outputs, then Apart compares the pairs that include an output and belong to
 * different groups. Open opens an output without emptying it and compares again by the identity of
 * what was opened; the OutputFile it returns is emptied only by Start. StillApart repeats the
 * comparison for one group after its files may have come into being. File states are looked up
 * afresh for each comparison, except for an identity that Open recorded.
 */
#include "common/CommandFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmark_host {
namespace {

std::string Reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

void Remove(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::u8path(path), ignored);
}

// Opens `path` for writing, created when missing, never truncated; -1 with
// errno set when it cannot be. `created` says whether this made it.
int OpenForWriting(const std::string& path, bool& created) {
  // Asked before the open, because O_CREAT does not tell whether it made the file; Windows
  // replaces this answer below.
  created = FactsOfPath(path).kind == FileKind::kNone;
#ifdef _WIN32
  const std::wstring wide = std::filesystem::u8path(path).wstring();
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Callers read errno, so the Windows error is mapped onto it; a sharing violation, for one,
    // becomes EIO.
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                           : EIO;
    return -1;
  }
  // OPEN_ALWAYS reports an existing file through the last error even on success, so it is read
  // before another call can change it.
  created = GetLastError() != ERROR_ALREADY_EXISTS;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
  // On success the descriptor owns the handle; only on failure is it still ours to close.
  if (descriptor < 0) CloseHandle(handle);
  return descriptor;
#else
  int descriptor;
  do {
    descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
#endif
}

bool Collide(const FileFacts& a, const std::string& aName, const FileFacts& b, const std::string& bName) {
  if (a.kind == FileKind::kRegular && b.kind == FileKind::kRegular) {
    // A file looked at without opening it has no identity: then its name.
    if (!a.identity || !b.identity) return !aName.empty() && aName == bName;
    // Identity beats the name: one file reached by two names collides.
    return *a.identity == *b.identity;
  }
  // Pipes, terminals and devices may take several outputs; a file not
  // there yet is known by its name.
  if (a.kind == FileKind::kNone || b.kind == FileKind::kNone) return !aName.empty() && aName == bName;
  return false;
}

}  // namespace

OutputFile::OutputFile(int descriptor, std::string path, bool created, bool regular)
    : descriptor_(descriptor),
      path_(std::move(path)),
      created_(created),
      regular_(regular),
      buffer_(descriptor, false),
      stream_(&buffer_) {}

// Without Start, a file this command made is removed again, so a refused command leaves no empty
// file behind; one that was there before stays as it was. After Close the descriptor is -1 and is
// not closed twice.
OutputFile::~OutputFile() {
  if (descriptor_ >= 0) {
    stream_.flush();
#ifdef _WIN32
    _close(descriptor_);
#else
    close(descriptor_);
#endif
  }
  if (!started_ && created_) Remove(path_);
}

bool OutputFile::Start() {
  // Set before the truncation, so that even a failed one keeps the destructor from removing the
  // file.
  started_ = true;
  // Pipes and devices have no length to cut.
  if (!regular_) return true;
#ifdef _WIN32
  return _chsize(descriptor_, 0) == 0;
#else
  return ftruncate(descriptor_, 0) == 0;
#endif
}

bool OutputFile::Close() {
  errno = 0;
  stream_.flush();
  bool written = static_cast<bool>(stream_);
  const int reason = errno;
#ifdef _WIN32
  const bool closed = _close(descriptor_) == 0;
#else
  const bool closed = close(descriptor_) == 0;
#endif
  descriptor_ = -1;
  // A failed flush is the first cause, so its reason replaces whatever close left in errno.
  if (!written) errno = reason;
  return written && closed;
}

// Group 0 asks for a group of its own, drawn from the falling counter. Apart does not compare
// files that share a group.
void CommandFiles::Read(const std::string& path, const std::string& object, int group) {
  entries_.push_back(Entry{path, -1, object, object, false, group != 0 ? group : --next_, std::nullopt});
}

void CommandFiles::ReadStandardInput(const std::string& object) {
  entries_.push_back(Entry{std::string(), 0, object, object, false, --next_, std::nullopt});
}

void CommandFiles::Write(const std::string& path, const std::string& subject, const std::string& object, int group) {
  entries_.push_back(Entry{path, -1, subject, object, true, group != 0 ? group : --next_, std::nullopt});
}

void CommandFiles::ReadTransient(const std::string& path, const std::string& object, int group) {
  Read(path, object, group);
  // Marks the entry Read has just appended, so that StateOf looks at its path without opening it.
  entries_.back().transient = true;
}

void CommandFiles::WriteTransient(const std::string& path, const std::string& subject, const std::string& object,
                                  int group) {
  Write(path, subject, object, group);
  entries_.back().transient = true;
}

void CommandFiles::WriteStandardOutput() {
  entries_.push_back(Entry{std::string(), 1, "standard output", "standard output", true, --next_, std::nullopt});
}

CommandFiles::Now CommandFiles::StateOf(const Entry& entry) const {
  Now now;
  // Once opened, the recorded identity counts, not whatever the path leads to now.
  if (entry.opened) {
    now.facts.kind = FileKind::kRegular;
    now.facts.identity = entry.opened;
  } else {
    now.facts = entry.stream >= 0 ? FactsOfDescriptor(entry.stream)
                : entry.transient ? FactsOfPathUnopened(entry.path)
                                  : FactsOfPath(entry.path);
  }
  if (entry.stream < 0) now.name = ResolvedName(entry.path);
  return now;
}

// With `groupToo`, files of the entry's own group are compared as well. The result points into
// entries_.
const CommandFiles::Entry* CommandFiles::Collision(const Entry& entry, const Now& now, bool groupToo) const {
  for (const auto& other : entries_) {
    if (&other == &entry || (!entry.output && !other.output) || (!groupToo && other.group == entry.group)) continue;
    const Now then = StateOf(other);
    if (Collide(now.facts, now.name, then.facts, then.name)) return &other;
  }
  return nullptr;
}

// Expects `first` to have been registered before `second`, and one of them to be an output. With
// script a read and then --otlp a written, it says "--otlp a is the script a". Answers false for
// callers to pass on.
bool CommandFiles::Refuse(const Entry& first, const Entry& second, std::ostream& err) const {
  // The later output is the one refused; an input is what it lands on.
  const Entry& subject = second.output ? second : first;
  const Entry& object = &subject == &second ? first : second;
  err << "velmark-host: " << subject.subject << " is " << object.object << "; nothing was written\n";
  return false;
}

bool CommandFiles::Apart(std::ostream& err) const {
  for (std::size_t j = 0; j < entries_.size(); ++j) {
    const Now now = StateOf(entries_[j]);
    for (std::size_t i = 0; i < j; ++i) {
      const Entry& earlier = entries_[i];
      if ((!earlier.output && !entries_[j].output) || earlier.group == entries_[j].group) continue;
      const Now then = StateOf(earlier);
      if (Collide(then.facts, then.name, now.facts, now.name)) return Refuse(earlier, entries_[j], err);
    }
  }
  return true;
}

bool CommandFiles::StillApart(int group, std::ostream& err) const {
  for (const auto& entry : entries_) {
    if (entry.group != group) continue;
    if (const Entry* other = Collision(entry, StateOf(entry), false)) {
      // Addresses stand for the order of registration, which Refuse relies on.
      return &entry < other ? Refuse(entry, *other, err) : Refuse(*other, entry, err);
    }
  }
  return true;
}

// Answers null on failure: with `refused` set, the message is already on `err`; otherwise `reason`
// holds text for the caller to append to its own.
std::unique_ptr<OutputFile> CommandFiles::Open(const std::string& path, std::ostream& err, bool& refused,
                                               std::string& reason) {
  refused = false;
  Entry* entry = nullptr;
  for (auto& each : entries_) {
    if (each.output && each.stream < 0 && each.path == path) entry = &each;
  }
  if (entry == nullptr) {
    reason = ": not an output of this command";
    return nullptr;
  }
  const auto refuse = [&](const Entry& other) {
    refused = true;
    return &other < entry ? Refuse(other, *entry, err) : Refuse(*entry, other, err);
  };
  // Checked before opening, so that a collision already visible creates nothing.
  if (const Entry* other = Collision(*entry, StateOf(*entry), true)) {
    refuse(*other);
    return nullptr;
  }
  bool created = false;
  errno = 0;
  const int descriptor = OpenForWriting(path, created);
  if (descriptor < 0) {
    reason = Reason(errno);
    return nullptr;
  }
  const FileFacts opened = FactsOfDescriptor(descriptor);
  const bool regular = opened.kind == FileKind::kRegular;
  // From here the OutputFile owns the descriptor, and each early return closes it.
  std::unique_ptr<OutputFile> file(new OutputFile(descriptor, path, created, regular));
  if (regular) entry->opened = opened.identity;
  // Names that differed while the file was missing may now prove to be one file, which only its
  // identity shows.
  if (const Entry* other = Collision(*entry, StateOf(*entry), true)) {
    // The file is about to be closed and perhaps removed, so its identity must not outlive it in
    // the entry.
    entry->opened.reset();
    refuse(*other);
    return nullptr;  // closed, and removed when this made it
  }
  return file;
}

}  // namespace velmark_host

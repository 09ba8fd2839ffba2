#pragma once

// What a file really is, whatever name it is given: its device and file
// number (on Windows, its volume serial and file id), so that hard links,
// symbolic links, /proc/self/fd and other spellings of a path all come to
// one file; and what kind of file it is, learnt without opening it for
// reading or writing, so that a FIFO never blocks the asking.

#include <cstdint>
#include <optional>
#include <string>

namespace velmark_host {

struct FileIdentity {
  std::uint64_t device = 0;  // 0: not known
  std::uint64_t file = 0;
  std::uint64_t fileHigh = 0;  // Windows file ids have 128 bits
  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

enum class FileKind { kNone, kRegular, kDirectory, kFifo, kSocket, kDevice, kOther };

struct FileFacts {
  FileKind kind = FileKind::kNone;  // kNone: there is no such file (or it cannot be known)
  std::optional<FileIdentity> identity;
  std::uint64_t size = 0;  // of a regular file
};

// The file `path` names, links followed. Never opens it for reading or
// writing (on Windows it is opened for its attributes only; a name in the
// pipe or device namespace is answered from the name).
FileFacts FactsOfPath(const std::string& path);
// The same, on Windows without opening the file: its kind and size from its
// attributes, no identity. For a file another program makes and removes
// while velmark-host runs (a store's journals): under Wine even a handle
// for attributes only keeps a removed file's name until it is closed, and
// the other program's next file of that name can vanish with it.
// Elsewhere the same as FactsOfPath.
FileFacts FactsOfPathUnopened(const std::string& path);
// The file behind an open descriptor (0: standard input, 1: standard output).
FileFacts FactsOfDescriptor(int descriptor);

// "a directory", "a FIFO", "a socket", "a device", "a special file".
const char* KindText(FileKind kind);

// The name the system resolves `path` to: absolute, each symbolic link
// followed, also a last one whose target is not there yet (where a file
// opened by `path` would be created). Two names of a file that does not
// exist yet are the same file when they resolve to the same name.
std::string ResolvedName(const std::string& path);

}  // namespace velmark_host

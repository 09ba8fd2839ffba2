#pragma once

// The file operations of the outbox, one implementation a platform
// (OutboxFilesPosix.cpp, OutboxFilesWindows.cpp): a directory listed without
// following links, a new file written whole and flushed to the disk, an
// atomic rename, and a claim on one file that no other claim (of this
// process or another) can take while it is held, and that the system lets go
// of when its holder dies. Every function answers "" when it did what it
// says, else the reason (the system's message), and never throws.

#include <cstdint>
#include <string>
#include <vector>

namespace velmark_otlp {
namespace outbox_files {

enum class Kind {
  Regular,
  Directory,
  Other,  // a link, a FIFO, a socket, a device
};

struct Entry {
  std::string name;  // UTF-8
  Kind kind = Kind::Other;
  std::uint64_t bytes = 0;
  std::int64_t modifiedUnixSeconds = 0;
};

// `directory` joined with a name in it.
std::string Join(const std::string& directory, const std::string& name);

// Creates the directory (and its parents) when it is not there; the last one
// readable by its owner only, where the system has modes.
std::string MakeDirectory(const std::string& directory);
// Every entry of the directory but "." and "..".
std::string List(const std::string& directory, std::vector<Entry>& entries);

// Creates `path` (never over an existing file), writes `bytes`, flushes them
// to the disk and closes it; a file it could not write whole is removed.
std::string WriteNew(const std::string& path, const std::string& bytes);
// Gives the file `from` the name `to`, atomically.
std::string Rename(const std::string& from, const std::string& to);
// Flushes the directory's entries (a rename) to the disk, where the system
// lets a program do so (not on Windows, whose rename with write-through is
// flushed already).
std::string SyncDirectory(const std::string& directory);
// Removes a file that nobody holds.
std::string Remove(const std::string& path);

// A claim on a regular file.
class Claim {
 public:
  enum class Result {
    Claimed,
    Held,      // another claim holds it
    Gone,      // no such file (any more)
    NotAFile,  // a directory, a link, a FIFO, ...
    Failed,    // it could not be opened (the reason is in `error`)
  };
  Claim() = default;
  ~Claim();
  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&& other) noexcept;

  Result Take(const std::string& path, std::string& error);
  bool Held() const;
  // The whole file, when it holds at most `maxBytes`; false (with `error`)
  // when it is larger or cannot be read.
  bool Read(std::uint64_t maxBytes, std::string& bytes, std::string& error);
  // Removes the file, then lets it go.
  std::string Remove();
  void Release();

 private:
#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  std::string path_;
#endif
};

}  // namespace outbox_files
}  // namespace velmark_otlp

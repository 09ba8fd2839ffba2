// The outbox's file operations on POSIX systems. A claim is an flock(2) lock
// on the open file: it conflicts with every other open file description (of
// this process too), and the kernel lets it go when the holder dies.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "VelmarkOtlp/detail/OutboxFiles.h"

namespace velmark_otlp {
namespace outbox_files {
namespace {

std::string Reason(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISDIR(mode)) return Kind::Directory;
  return Kind::Other;
}

}  // namespace

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string MakeDirectory(const std::string& directory) {
  if (directory.empty()) return "no directory was given";
  struct stat facts {};
  if (stat(directory.c_str(), &facts) == 0) {
    return S_ISDIR(facts.st_mode) ? std::string() : std::string("it is not a directory");
  }
  // The parents first, as the user's own directories (mode 0777 less the
  // umask); the outbox itself for its owner only.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos; slash = directory.find('/', slash + 1)) {
    const std::string parent = directory.substr(0, slash);
    if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return Reason("cannot create it", errno);
  }
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return Reason("cannot create it", errno);
  if (stat(directory.c_str(), &facts) != 0) return Reason("cannot read it", errno);
  return S_ISDIR(facts.st_mode) ? std::string() : std::string("it is not a directory");
}

std::string List(const std::string& directory, std::vector<Entry>& entries) {
  entries.clear();
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Reason("cannot open it", errno);
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    close(fd);
    return Reason("cannot list it", error);
  }
  errno = 0;
  while (const dirent* item = readdir(listing)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    Entry entry;
    entry.name = name;
    struct stat facts {};
    // Not followed: a link is no request, whatever it points at.
    if (fstatat(dirfd(listing), item->d_name, &facts, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = KindOf(facts.st_mode);
      entry.bytes = static_cast<std::uint64_t>(facts.st_size);
      entry.modifiedUnixSeconds = static_cast<std::int64_t>(facts.st_mtime);
    } else {
      continue;  // gone since it was listed
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  const int error = errno;
  closedir(listing);
  return error != 0 ? Reason("cannot list it", error) : std::string();
}

std::string WriteNew(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Reason("cannot create a file", errno);
  std::string error;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = Reason("cannot write a file", wrote < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (error.empty() && fsync(fd) != 0) error = Reason("cannot flush a file to the disk", errno);
  if (close(fd) != 0 && error.empty()) error = Reason("cannot close a file", errno);
  if (!error.empty()) unlink(path.c_str());
  return error;
}

std::string Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? std::string() : Reason("cannot rename a file", errno);
}

std::string SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Reason("cannot open it", errno);
  std::string error;
  if (fsync(fd) != 0 && errno != EINVAL) error = Reason("cannot flush it to the disk", errno);
  close(fd);
  return error;
}

std::string Remove(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT ? std::string() : Reason("cannot remove a file", errno);
}

Claim::~Claim() { Release(); }

Claim::Claim(Claim&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Claim& Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Claim::Result Claim::Take(const std::string& path, std::string& error) {
  Release();
  // Not followed, and never waiting: a FIFO opened for reading would wait
  // for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Result::Gone;
    if (errno == ELOOP) return Result::NotAFile;
    error = Reason("cannot open it", errno);
    return Result::Failed;
  }
  struct stat facts {};
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(fd);
    return Result::NotAFile;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    close(fd);
    if (reason == EWOULDBLOCK) return Result::Held;
    error = Reason("cannot lock it", reason);
    return Result::Failed;
  }
  // Another claim may have removed it between this open and the lock: then
  // the open file has no name left.
  if (fstat(fd, &facts) != 0 || facts.st_nlink == 0) {
    close(fd);
    return Result::Gone;
  }
  fd_ = fd;
  path_ = path;
  return Result::Claimed;
}

bool Claim::Held() const { return fd_ >= 0; }

bool Claim::Read(std::uint64_t maxBytes, std::string& bytes, std::string& error) {
  bytes.clear();
  struct stat facts {};
  if (fstat(fd_, &facts) != 0) {
    error = Reason("cannot read it", errno);
    return false;
  }
  if (static_cast<std::uint64_t>(facts.st_size) > maxBytes) {
    error = "it is larger than a request the outbox keeps";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(facts.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd_, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = Reason("cannot read it", errno);
      return false;
    }
    if (got == 0) break;  // shorter than it was: what is there is checked
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return true;
}

std::string Claim::Remove() {
  // Removed while held, so that no other claim can take it in between.
  const std::string error =
      unlink(path_.c_str()) == 0 || errno == ENOENT ? std::string() : Reason("cannot remove it", errno);
  Release();
  return error;
}

void Claim::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace outbox_files
}  // namespace velmark_otlp

/*
 * Gathers bytes in memory and hands them to a descriptor, repeating partial writes until all are
 * taken or the system refuses. overflow, xsputn, sync and the destructor all lead to WriteAll,
 * where a failure sets failed_ for good, so that no further write is tried. For standard output
 * whose reader has gone, WriteAll also sets the process-wide closed flag, then ends the process
 * unless a ClosedOutputHold is alive.
 */
#include "common/StandardOutput.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace velmark_host {
namespace {

constexpr std::size_t kBufferBytes = 64 << 10;

std::atomic<bool> closed{false};
// Counts the live holds rather than flagging one, so that overlapping holds keep the process
// running until the last is gone.
std::atomic<int> holds{0};

// Whether the failed write met a reader that has gone: errno, and on
// Windows the system's error, taken before errno (reading errno may clear it).
bool ReaderGone(int reason, unsigned long system) {
#ifdef _WIN32
  // ERROR_PIPE_NOT_CONNECTED: Wine's answer for a POSIX pipe whose reader has gone.
  return reason == EPIPE || system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE ||
         system == ERROR_PIPE_NOT_CONNECTED;
#else
  (void)system;
  // write answers EPIPE only while SIGPIPE is ignored or blocked; under the default action the
  // signal ends the process inside the call.
  return reason == EPIPE;
#endif
}

#ifdef _WIN32
// The errno of a system error, for messages.
int ErrnoOf(unsigned long system) {
  switch (system) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}
#endif

}  // namespace

DescriptorBuffer::DescriptorBuffer(int descriptor, bool isStandardOutput)
    : descriptor_(descriptor),
      standardOutput_(isStandardOutput),
#ifdef _WIN32
      lineBuffered_(_isatty(descriptor) != 0),
#else
      lineBuffered_(isatty(descriptor) != 0),
#endif
      buffer_(kBufferBytes) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DescriptorBuffer::~DescriptorBuffer() { Drain(); }

bool DescriptorBuffer::WriteAll(const char* text, std::size_t count) {
  while (count > 0 && !failed_) {
#ifdef _WIN32
    // WriteFile itself: the C runtime's _write answers a closed pipe in
    // binary mode with EINVAL and no system error.
    const DWORD chunk = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
    DWORD done = 0;
    const bool ok = WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)), text, chunk, &done, nullptr);
    const unsigned long system = ok ? 0 : GetLastError();
    const long written = ok ? static_cast<long>(done) : -1;
    if (!ok) errno = ErrnoOf(system);
#else
    const ssize_t written = write(descriptor_, text, count);
    if (written < 0 && errno == EINTR) continue;
    const unsigned long system = 0;
#endif
    if (written <= 0) {
      const int reason = written == 0 ? EIO : errno;
      failed_ = true;
      if (standardOutput_ && ReaderGone(reason, system)) {
        closed = true;
        if (holds.load() == 0) EndForClosedOutput();
      }
      errno = reason;
      return false;
    }
    text += written;
    count -= static_cast<std::size_t>(written);
  }
  return !failed_;
}

bool DescriptorBuffer::Drain() {
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  // Emptied before the write: setp moves only the pointers, so the bytes are still there for
  // WriteAll, and after a failure the destructor does not offer them again.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return held == 0 ? !failed_ : WriteAll(buffer_.data(), held);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // An eof argument asks only for room, so nothing is stored and a value other than eof reports
  // success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (lineBuffered_ && traits_type::to_char_type(c) == '\n' && !Drain()) return traits_type::eof();
  return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* text, std::streamsize count) {
  if (failed_) return 0;
  const auto size = static_cast<std::size_t>(count);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  // With 65000 of the 65536 bytes held, 1000 more do not fit in the 536 left: the held bytes go
  // out first, to keep the order, then the 1000 straight from text.
  if (size <= room) {
    std::memcpy(pptr(), text, size);
    pbump(static_cast<int>(size));
  } else if (!Drain() || !WriteAll(text, size)) {
    return 0;
  }
  if (lineBuffered_ && std::memchr(text, '\n', size) != nullptr && !Drain()) return 0;
  return count;
}

int DescriptorBuffer::sync() { return Drain() ? 0 : -1; }

void InstallStandardOutput() {
  // Never destroyed: std::cout may still be flushed while the program's
  // statics go away.
  static DescriptorBuffer* const buffer = new DescriptorBuffer(1, true);
  std::cout.rdbuf(buffer);
}

bool StandardOutputClosed() { return closed.load(); }

ClosedOutputHold::ClosedOutputHold() { ++holds; }
ClosedOutputHold::~ClosedOutputHold() { --holds; }

void EndForClosedOutput() {
#ifndef _WIN32
  // With SIGPIPE ignored or blocked, raise would return, so the default action is restored and the
  // signal unblocked first.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  std::raise(SIGPIPE);
#endif
  // _Exit runs no static destructors and flushes no streams, so nothing held is written to the
  // closed output again.
  std::_Exit(kExitClosedOutput);
}

}  // namespace velmark_host

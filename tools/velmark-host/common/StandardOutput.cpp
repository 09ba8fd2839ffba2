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
std::atomic<int> holds{0};

// Whether the failed write met a reader that has gone.
bool ReaderGone(int reason) {
#ifdef _WIN32
  const DWORD system = GetLastError();
  return reason == EPIPE || system == ERROR_NO_DATA || system == ERROR_BROKEN_PIPE;
#else
  return reason == EPIPE;
#endif
}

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
    const int chunk = static_cast<int>(count < (1u << 30) ? count : (1u << 30));
    const int written = _write(descriptor_, text, static_cast<unsigned>(chunk));
#else
    const ssize_t written = write(descriptor_, text, count);
    if (written < 0 && errno == EINTR) continue;
#endif
    if (written <= 0) {
      const int reason = written == 0 ? EIO : errno;
      failed_ = true;
      if (standardOutput_ && ReaderGone(reason)) {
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
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return held == 0 ? !failed_ : WriteAll(buffer_.data(), held);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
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
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  std::raise(SIGPIPE);
#endif
  std::_Exit(kExitClosedOutput);
}

}  // namespace velmark_host

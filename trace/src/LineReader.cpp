/*
 * Splits a stream into lines with a length limit, reading it in chunks. The unread bytes lie
 * between start_ and end_, and Fill replaces them only once the two meet. After TooLong or Nul the
 * rest of the line is still unread, so SkipLine has to run before Next can reach the following
 * line.
 */
#include "VelmarkTrace/LineReader.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace VelmarkTrace {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

}  // namespace

LineReader::LineReader(std::istream& in, std::size_t maxBytes, bool stopAtNul,
                       std::function<void(const char*, std::size_t)> onBytes)
    : in_(in), maxBytes_(maxBytes), stopAtNul_(stopAtNul), onBytes_(std::move(onBytes)), buffer_(kChunkBytes) {}

bool LineReader::Fill() {
  if (atEnd_ || failed_) return false;
  // Cleared first so that readError_ cannot pick up a stale value from an earlier call.
  errno = 0;
  in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  const auto got = static_cast<std::size_t>(in_.gcount());
  // (A stream over the C library's may end without badbit when a read
  // fails: the caller asks the library, and the reason is kept for it.)
  if (got == 0 || in_.bad()) readError_ = errno;
  if (in_.bad()) {
    failed_ = true;
    return false;
  }
  if (onBytes_ && got > 0) onBytes_(buffer_.data(), got);
  start_ = 0;
  end_ = got;
  if (got == 0) atEnd_ = true;
  return got > 0;
}

LineReader::Status LineReader::Next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (start_ == end_ && !Fill()) {
      if (failed_) return Status::Failed;
      // Input "a\nb" gives two lines and then End: an unterminated last line still counts.
      return any ? Status::Line : Status::End;
    }
    any = true;
    const char* begin = buffer_.data() + start_;
    const std::size_t available = end_ - start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', available));
    std::size_t take = newline != nullptr ? static_cast<std::size_t>(newline - begin) : available;
    const auto* nul = stopAtNul_ ? static_cast<const char*>(std::memchr(begin, '\0', take)) : nullptr;
    if (nul != nullptr) take = static_cast<std::size_t>(nul - begin);
    // Checked before appending, so line never outgrows maxBytes_; the newline is not counted, and
    // a line of exactly maxBytes_ passes.
    if (line.size() + take > maxBytes_) {
      line.clear();
      return Status::TooLong;
    }
    line.append(begin, take);
    start_ += take;
    // start_ stays on the NUL itself, so another Next would return Nul again with an empty line.
    if (nul != nullptr) return Status::Nul;
    if (newline != nullptr) {
      ++start_;
      return Status::Line;
    }
  }
}

bool LineReader::SkipLine() {
  for (;;) {
    if (start_ == end_ && !Fill()) return !failed_;
    const char* begin = buffer_.data() + start_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (newline != nullptr) {
      start_ += static_cast<std::size_t>(newline - begin) + 1;
      return true;
    }
    start_ = end_;
  }
}

bool LineReader::ReadRest() {
  // Drops what is buffered, then drains the stream so that onBytes_ also sees the bytes no line
  // was taken from.
  start_ = end_;
  while (Fill()) start_ = end_;
  return !failed_;
}

}  // namespace VelmarkTrace

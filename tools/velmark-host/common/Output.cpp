/*
 * Clears errno before each write or flush, so that the reason thrown with OutputFailed belongs to
 * that operation and not to an earlier failure.
 */
#include "common/Output.h"

#include <cerrno>
#include <cstring>

namespace velmark_host {
namespace {

[[noreturn]] void Failed() {
  const int reason = errno;
  throw OutputFailed{reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()};
}

}  // namespace

void WriteLine(std::ostream& out, const std::string& line) {
  errno = 0;
  out << line << '\n';
  if (!out) Failed();
}

void FlushOutput(std::ostream& out) {
  errno = 0;
  out.flush();
  if (!out) Failed();
}

}  // namespace velmark_host

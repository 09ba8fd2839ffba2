#pragma once

// Lines written to a stream that must take them all: a refusal is thrown,
// with the system's reason, so that no command reports a failed write as
// success.

#include <ostream>
#include <string>

namespace velmark_host {

// Thrown when the output refuses a line; `reason` is ": " and the system's
// reason, or empty when the system gave none.
struct OutputFailed {
  std::string reason;
};

// Writes `line` and a line end; throws OutputFailed when `out` refuses them.
void WriteLine(std::ostream& out, const std::string& line);
// Flushes `out`; throws OutputFailed when it cannot.
void FlushOutput(std::ostream& out);

}  // namespace velmark_host

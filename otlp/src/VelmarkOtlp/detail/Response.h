#pragma once

// What the receiver's answer to an accepted (2xx) request says: everything
// accepted, a partial success (how many records or points it rejected, and
// why), or an answer that is not the protocol's.

#include <cstdint>
#include <string>

#include "VelmarkOtlp/Wire.h"

namespace velmark_otlp {

struct Answer {
  enum class Kind { Accepted, Partial, Unreadable };
  Kind kind = Kind::Accepted;
  std::uint64_t rejected = 0;  // Partial: rejected log records (logs) or data points (metrics)
  std::string message;         // Partial: the receiver's errorMessage; Unreadable: what is wrong
};

// Reads the body of a 2xx answer, in the encoding its content type names:
// JSON for application/json, protobuf for application/x-protobuf (or no
// content type). An empty body is a full success, and so is a body of another
// content type (nothing in it is the protocol's). The counts are int64 as
// the protocol has them: in JSON an integer number or a decimal string; a
// count that is not one (5.0, "5.0", 2^63, a negative count) makes the answer
// Unreadable, as does a body that is not its encoding.
Answer ReadAnswer(const std::string& body, const std::string& contentType, RequestKind kind);

}  // namespace velmark_otlp

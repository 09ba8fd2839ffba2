#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "moxcore/Export.h"
#include "moxcore/UTF8String.h"

namespace moxcore {

// A 16-byte identifier. Its text form has 36 characters,
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, upper-case hex. The default value is
// nil (all zero).
class MOXCORE_API Guid {
 public:
  Guid() = default;
  // Parses a 36-character text of `length` bytes (hex digits of either case).
  // A text that is not a well-formed Guid gives nil.
  Guid(const char* text, std::size_t length);
  explicit Guid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  UTF8String AsUTF8String() const;
  bool IsNil() const;
  const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }

  bool operator==(const Guid& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const Guid& other) const { return bytes_ != other.bytes_; }

  // True when `text` of `length` bytes is a well-formed 36-character Guid.
  static bool IsWellFormed(const char* text, std::size_t length);

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace moxcore

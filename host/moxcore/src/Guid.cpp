/*
 * Converts between dashed hexadecimal text and bytes, reading either letter case and writing upper
 * case, so lower-case input comes back changed.
 */
#include "moxcore/Guid.h"

namespace moxcore {

namespace {

constexpr std::size_t kTextLength = 36;

bool IsDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Guid::IsWellFormed(const char* text, std::size_t length) {
  if (text == nullptr || length != kTextLength) return false;
  for (std::size_t i = 0; i < kTextLength; ++i) {
    if (IsDashPosition(i) ? text[i] != '-' : HexValue(text[i]) < 0) return false;
  }
  return true;
}

Guid::Guid(const char* text, std::size_t length) {
  // Malformed text ends here with no error and no byte written; the steps below rely on the
  // checked length and digits.
  if (!IsWellFormed(text, length)) return;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < kTextLength; i += 2) {
    // Digit pairs never straddle a dash: at i = 8 this moves to 9, characters 9 and 10 form a
    // byte, and the loop resumes at 11.
    if (IsDashPosition(i)) ++i;
    bytes_[byte++] = static_cast<std::uint8_t>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
  }
}

UTF8String Guid::AsUTF8String() const {
  static const char kDigits[] = "0123456789ABCDEF";
  char text[kTextLength];
  std::size_t out = 0;
  for (std::size_t byte = 0; byte < bytes_.size(); ++byte) {
    // Byte counts, not text positions: four bytes fill characters 0 to 7, which puts the first
    // dash at 8.
    if (byte == 4 || byte == 6 || byte == 8 || byte == 10) text[out++] = '-';
    text[out++] = kDigits[bytes_[byte] >> 4];
    text[out++] = kDigits[bytes_[byte] & 0xF];
  }
  return UTF8String(text, kTextLength);
}

bool Guid::IsNil() const {
  for (std::uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace moxcore

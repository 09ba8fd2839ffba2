#pragma once

// SHA-256 of a byte stream, fed in pieces; the run records name their script
// by it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmark_host {

class Sha256 {
 public:
  Sha256();
  void Add(const char* bytes, std::size_t size);
  // The digest as 64 lowercase hex digits; the object takes no more bytes.
  std::string HexDigest();

 private:
  void Block(const unsigned char* block);
  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace velmark_host

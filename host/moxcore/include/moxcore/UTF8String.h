#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "moxcore/Export.h"
#include "moxcore/STLAllocator.h"

namespace moxcore {

// A byte string holding UTF-8 text, stored on the host allocator. It may hold
// any bytes, NUL included.
using UTF8String = std::basic_string<char, std::char_traits<char>, allocator::STLAllocator<char>>;

inline UTF8String ToUTF8String(const std::string& text) { return UTF8String(text.data(), text.size()); }
inline std::string ToStdString(const UTF8String& text) { return std::string(text.data(), text.size()); }

// Output stream producing a UTF8String. Texts are streamed as NUL-terminated
// strings: a UTF8String written into it contributes its bytes up to, not
// including, its first NUL byte.
class MOXCORE_API oUTF8StringStream : public std::ostream {
 public:
  oUTF8StringStream();
  ~oUTF8StringStream() override;
  oUTF8StringStream(const oUTF8StringStream&) = delete;
  oUTF8StringStream& operator=(const oUTF8StringStream&) = delete;

  UTF8String str() const;

 private:
  std::stringbuf buffer_;
};

MOXCORE_API oUTF8StringStream& operator<<(oUTF8StringStream& stream, const UTF8String& text);
MOXCORE_API oUTF8StringStream& operator<<(oUTF8StringStream& stream, const char* text);

}  // namespace moxcore

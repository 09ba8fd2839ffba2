#include "moxcore/UTF8String.h"

#include <locale>

namespace moxcore {

oUTF8StringStream::oUTF8StringStream() : std::ostream(nullptr) {
  rdbuf(&buffer_);
  // Number texts never follow the process locale.
  imbue(std::locale::classic());
}

oUTF8StringStream::~oUTF8StringStream() = default;

UTF8String oUTF8StringStream::str() const {
  const std::string text = buffer_.str();
  return UTF8String(text.data(), text.size());
}

oUTF8StringStream& operator<<(oUTF8StringStream& stream, const UTF8String& text) {
  // C-string semantics: the bytes before the first NUL.
  static_cast<std::ostream&>(stream) << text.c_str();
  return stream;
}

oUTF8StringStream& operator<<(oUTF8StringStream& stream, const char* text) {
  if (text != nullptr) static_cast<std::ostream&>(stream) << text;
  return stream;
}

}  // namespace moxcore

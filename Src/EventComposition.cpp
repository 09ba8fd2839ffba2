#include "EventComposition.h"

#include <charconv>
#include <system_error>

#include "moxcore/DebugDatabase.h"

namespace Velmark {
namespace detail {
namespace {

// Buffer sizes hold every output of their formats.
constexpr std::size_t kIntegerBuffer = 32;
constexpr std::size_t kFloatingBuffer = 512;

template <std::size_t Size, typename T>
UTF8String IntegerText(T value) {
  char buffer[Size];
  const std::to_chars_result result = std::to_chars(buffer, buffer + Size, value);
  return UTF8String(buffer, result.ptr);
}

// "%1.*lg" with `precision`: std::to_chars in general format with a precision
// is specified as printf's %.*g in the "C" locale, whatever the process locale.
UTF8String GeneralText(double value, int precision) {
  char buffer[kFloatingBuffer];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + kFloatingBuffer, value, std::chars_format::general, precision);
  return UTF8String(buffer, result.ptr);
}

}  // namespace

UTF8String ToText(int value) { return IntegerText<kIntegerBuffer>(value); }
UTF8String ToText(unsigned int value) { return IntegerText<kIntegerBuffer>(value); }
UTF8String ToText(std::uint64_t value) { return IntegerText<kIntegerBuffer>(value); }
UTF8String ToText(float value) { return GeneralText(static_cast<double>(value), 12); }
UTF8String ToText(double value) { return GeneralText(value, 17); }
UTF8String ToText(bool value) { return value ? UTF8String("true", 4) : UTF8String("false", 5); }

UTF8String ToText(const std::string& value) {
  // Argument text: a C string view of the argument.
  return UTF8String(value.c_str());
}

UTF8String UpToFirstNul(const UTF8String& value) {
  moxcore::oUTF8StringStream stream;
  stream.exceptions(std::ios::badbit);
  stream << value;
  return stream.str();
}

bool IsQELLoggingEnabled() {
  const moxcore::DebugDatabase& database = moxcore::DebugDatabase::Instance();
  const UTF8String entry = database.GetEntry(UTF8String("Velmark.EnableQELLogging"), ToText(true));
  return entry.size() == 4 && entry.compare(0, 4, "true", 4) == 0;
}

void LogRecord(const LoggerPtr& logger, const char* area, const char* name, const UTF8String& value) {
  if (!logger) return;
  logger->LogEvent(area, name, value, UTF8String());
}

void LeaveMarker(const char* key, const moxcore::StringValue& value) {
  moxcore::TrailMarker(moxcore::ImmutableString::_PrivateCreateStatic(key), value);
}

}  // namespace detail
}  // namespace Velmark

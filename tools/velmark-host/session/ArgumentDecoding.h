#pragma once

// Turning the JSON values of a script line into the argument types of the
// module's functions. Each decoder takes the value and the parameter's name
// (for the message) and throws ScriptError when the value does not fit the
// type exactly: nothing is rounded, clamped or defaulted.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Velmark/Velmark.h"

namespace velmark_host {

// The named arguments of one call: exactly the parameters in `names`, no
// fewer and no more. `args` may be null when the line has no "args" (only
// right for a function without parameters).
class Arguments {
 public:
  Arguments(const nlohmann::json* args, const std::vector<std::string>& names);
  const nlohmann::json& operator[](const char* name) const;

 private:
  const nlohmann::json* args_;
};

// Checks that `object` is a JSON object with exactly the keys `names`.
// `what` names the object in messages, such as `argument "data"`.
void RequireExactKeys(const nlohmann::json& object, const std::vector<std::string>& names, const std::string& what);

std::int32_t DecodeInt32(const nlohmann::json& value, const std::string& name);
std::uint32_t DecodeUInt32(const nlohmann::json& value, const std::string& name);
std::uint64_t DecodeUInt64(const nlohmann::json& value, const std::string& name);
// A JSON number (or "nan", "inf", "-inf") read as double, then converted to
// float the way a C++ caller converts a double argument.
float DecodeFloat(const nlohmann::json& value, const std::string& name);
double DecodeDouble(const nlohmann::json& value, const std::string& name);
bool DecodeBool(const nlohmann::json& value, const std::string& name);
std::string DecodeString(const nlohmann::json& value, const std::string& name);
moxcore::UTF8String DecodeUTF8String(const nlohmann::json& value, const std::string& name);
// The 36-character text form, or "nil".
moxcore::Guid DecodeGuid(const nlohmann::json& value, const std::string& name);
// [left, top, width, height], four signed 32-bit integers.
moxcore::RectT<int> DecodeRect(const nlohmann::json& value, const std::string& name);
Velmark::VXBenchmarkData DecodeBenchmarkData(const nlohmann::json& value, const std::string& name);
Velmark::VXExperimentData DecodeExperimentData(const nlohmann::json& value, const std::string& name);

// Enumerations take any signed 32-bit integer, also outside the enumerators.
template <typename Enum>
Enum DecodeEnum(const nlohmann::json& value, const std::string& name) {
  return static_cast<Enum>(DecodeInt32(value, name));
}

// The JSON type of `value` in words, for messages.
std::string JsonTypeName(const nlohmann::json& value);

}  // namespace velmark_host

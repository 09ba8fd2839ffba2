/*
 * Turns the JSON values of a script line into typed C++ arguments and throws ScriptError when a
 * value does not fit. The integer decoders share one range-checked template, float and double
 * share one reading step, and UTF-8 strings and Guids start from the plain string decoder. The
 * composite decoders check the shape of the array or object first, then hand its elements to the
 * scalar decoders under an extended name such as data.status, so that a message points at the
 * element that failed.
 */
#include "session/ArgumentDecoding.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <set>

#include "VelmarkTrace/Base64.h"
#include "VelmarkTrace/Printable.h"
#include "session/ScriptReader.h"

namespace velmark_host {

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

[[noreturn]] void Mistyped(const nlohmann::json& value, const std::string& name, const char* expected) {
  throw ScriptError("argument " + Quoted(name) + ": expected " + expected + ", got " + JsonTypeName(value));
}

[[noreturn]] void OutOfRange(const nlohmann::json& value, const std::string& name, const char* type) {
  throw ScriptError("argument " + Quoted(name) + ": " + value.dump() + " is out of range for " + type);
}

// The integer as a signed or unsigned 64-bit value; a JSON number with a
// fraction or exponent is not an integer.
template <typename T>
T DecodeInteger(const nlohmann::json& value, const std::string& name, const char* type) {
  // Unsigned must be tested first: the JSON library stores a parsed non-negative integer as
  // unsigned, and is_number_integer is true for both kinds. Read as std::int64_t,
  // 18446744073709551615 would turn into -1.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Compared as 64-bit unsigned, where the maximum of T fits without loss: 2147483648 is refused
    // for std::int32_t and accepted for std::uint32_t.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) OutOfRange(value, name, type);
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // A negative value cannot fit an unsigned T, so -1 is refused here; a parsed -0 has n == 0 and
    // passes as 0.
    if (n < 0 && !std::numeric_limits<T>::is_signed) OutOfRange(value, name, type);
    // The is_signed test also keeps the casts meaningful: for std::uint64_t the maximum cast to
    // std::int64_t would be -1, and a plain comparison would then refuse 0.
    if (std::numeric_limits<T>::is_signed && (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                                              n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))) {
      OutOfRange(value, name, type);
    }
    return static_cast<T>(n);
  }
  // Integers too large for 64 bits arrive here as well, because the parser stores them as doubles;
  // 18446744073709551616 is reported as a number outside the 64-bit integer range.
  Mistyped(value, name, "an integer");
}

// The double a C++ caller would hold; JSON cannot spell NaN or the
// infinities, so three strings stand for them.
double NumberAsDouble(const nlohmann::json& value, const std::string& name) {
  // -0 is read as a signed integer (0 as an unsigned one): its sign is kept.
  if (value.type() == nlohmann::json::value_t::number_integer && value.get<std::int64_t>() == 0) return -0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
    throw ScriptError("argument " + Quoted(name) + ": the string " + VelmarkTrace::Quoted(text) +
                      " is not a number (only \"nan\", \"inf\" and \"-inf\" are)");
  }
  Mistyped(value, name, "a number");
}

// Round to nearest even, as the hardware converts a double argument to a
// float parameter; a finite value beyond the float range would be undefined
// behaviour for static_cast, so it is mapped to the result IEEE rounding
// gives: the largest float up to half a unit beyond it, infinity past that.
float DoubleToFloat(double d) {
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
    // Floats just below 2^128 are 2^104 apart, so half a unit is 2^(128 - 24 - 1) = 2^103; FLT_MAX
    // plus that is exact in a double.
    const double halfUnit = std::ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
    // The comparison is strict because a tie goes to the even neighbour, which is infinity here.
    // 3.4028235e38 lies slightly above FLT_MAX and gives FLT_MAX, while 1e39 gives infinity.
    const float magnitude =
        std::fabs(d) < static_cast<double>(FLT_MAX) + halfUnit ? FLT_MAX : std::numeric_limits<float>::infinity();
    return d < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(d);
}

}  // namespace

std::string JsonTypeName(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number_integer()) return "the integer " + value.dump();
  if (value.is_number_float()) {
    // A whole number past every 64-bit integer was read as a double; its
    // digits as written are gone, and the double's would be a guess.
    const double number = value.get<double>();
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) >= 9223372036854775808.0) {
      return "a number outside the 64-bit integer range";
    }
  }
  if (value.is_number()) return "the number " + value.dump();
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// Unexpected keys are reported before missing ones: with the names a and b, {"a":1,"z":2} fails on
// z although b is absent too. The type is tested first because items() on an array would yield
// indices as keys.
void RequireExactKeys(const nlohmann::json& object, const std::vector<std::string>& names, const std::string& what) {
  if (!object.is_object()) {
    throw ScriptError(what + ": expected an object, got " + JsonTypeName(object));
  }
  const std::set<std::string> known(names.begin(), names.end());
  for (const auto& entry : object.items()) {
    if (known.count(entry.key()) == 0) throw ScriptError(what + ": unexpected " + VelmarkTrace::Quoted(entry.key()));
  }
  for (const auto& name : names) {
    if (!object.contains(name)) throw ScriptError(what + ": missing \"" + name + "\"");
  }
}

// Keeps the pointer without copying, so the JSON must outlive this object. A null pointer is
// accepted when names is empty; otherwise the message quotes the first parameter as a hint.
Arguments::Arguments(const nlohmann::json* args, const std::vector<std::string>& names) : args_(args) {
  if (args_ == nullptr) {
    if (!names.empty()) throw ScriptError("missing \"args\" (needs \"" + names.front() + "\")");
    return;
  }
  RequireExactKeys(*args_, names, "args");
}

// Relies on the constructor: a name from its list is known to be present. With null args that list
// was empty, so there is no name to ask for and this must not be called.
const nlohmann::json& Arguments::operator[](const char* name) const { return args_->at(name); }

std::int32_t DecodeInt32(const nlohmann::json& value, const std::string& name) {
  return DecodeInteger<std::int32_t>(value, name, "a signed 32-bit integer");
}

std::uint32_t DecodeUInt32(const nlohmann::json& value, const std::string& name) {
  return DecodeInteger<std::uint32_t>(value, name, "an unsigned 32-bit integer");
}

std::uint64_t DecodeUInt64(const nlohmann::json& value, const std::string& name) {
  return DecodeInteger<std::uint64_t>(value, name, "an unsigned 64-bit integer");
}

float DecodeFloat(const nlohmann::json& value, const std::string& name) {
  return DoubleToFloat(NumberAsDouble(value, name));
}

double DecodeDouble(const nlohmann::json& value, const std::string& name) { return NumberAsDouble(value, name); }

bool DecodeBool(const nlohmann::json& value, const std::string& name) {
  if (!value.is_boolean()) Mistyped(value, name, "true or false");
  return value.get<bool>();
}

std::string DecodeString(const nlohmann::json& value, const std::string& name) {
  if (value.is_string()) return value.get<std::string>();
  // The form of bytes that are not UTF-8, as traces write them.
  const auto bytes = value.is_object() && value.size() == 1 ? value.find("base64") : value.end();
  // An object with a second key beside "base64" has already become end() and is refused. The end()
  // test must stand before the dereference. {"base64":"/w=="} gives the single byte 0xFF.
  if (bytes == value.end() || !bytes->is_string()) Mistyped(value, name, "a string");
  auto decoded = VelmarkTrace::FromBase64(bytes->get<std::string>());
  if (!decoded) {
    throw ScriptError("argument " + Quoted(name) + ": \"base64\" is not Base64 (RFC 4648, padded, no other text)");
  }
  return std::move(*decoded);
}

moxcore::UTF8String DecodeUTF8String(const nlohmann::json& value, const std::string& name) {
  return moxcore::ToUTF8String(DecodeString(value, name));
}

moxcore::Guid DecodeGuid(const nlohmann::json& value, const std::string& name) {
  const std::string text = DecodeString(value, name);
  // Tested before the form check, which "nil" with its three characters would fail. The text comes
  // from DecodeString, so the base64 form works here too.
  if (text == "nil") return moxcore::Guid();
  if (!moxcore::Guid::IsWellFormed(text.data(), text.size())) {
    throw ScriptError("argument " + Quoted(name) + ": " + VelmarkTrace::Quoted(text) +
                      " is not a Guid (36 characters XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, or \"nil\")");
  }
  return moxcore::Guid(text.data(), text.size());
}

moxcore::RectT<int> DecodeRect(const nlohmann::json& value, const std::string& name) {
  // The size is checked before the elements are indexed. Signs are not checked, so [0, 0, -5, 10]
  // decodes to a width of -5.
  if (!value.is_array() || value.size() != 4) {
    throw ScriptError("argument " + Quoted(name) + ": expected [left, top, width, height], got " +
                      (value.is_array() ? "an array of " + std::to_string(value.size()) : JsonTypeName(value)));
  }
  moxcore::RectT<int> rect;
  rect.left = DecodeInt32(value[0], name + "[0]");
  rect.top = DecodeInt32(value[1], name + "[1]");
  rect.width = DecodeInt32(value[2], name + "[2]");
  rect.height = DecodeInt32(value[3], name + "[3]");
  return rect;
}

Velmark::VXBenchmarkData DecodeBenchmarkData(const nlohmann::json& value, const std::string& name) {
  using Data = Velmark::VXBenchmarkData;
  struct Field {
    const char* name;
    float Data::*member;
  };
  // One table drives both the key check and the assignments, so a new row makes its key required
  // and read at once; each JSON key is paired with a pointer to the member it fills.
  static const Field kFields[] = {
      {"hostMemAllocTime", &Data::hostMemAllocTime},     {"hostMemMapTime", &Data::hostMemMapTime},
      {"hostMemWriteBw", &Data::hostMemWriteBw},         {"hostMemUnmapTime", &Data::hostMemUnmapTime},
      {"deviceMemAllocTime", &Data::deviceMemAllocTime}, {"hostDeviceTransferBw", &Data::hostDeviceTransferBw},
      {"deviceMemReadBw", &Data::deviceMemReadBw},       {"deviceMemWriteBw", &Data::deviceMemWriteBw},
      {"deviceGigaflops", &Data::deviceGigaflops},       {"deviceHostTransferBw", &Data::deviceHostTransferBw},
      {"hostMemFreeTime", &Data::hostMemFreeTime},       {"deviceMemFreeTime", &Data::deviceMemFreeTime},
      {"kernelOverheadTime", &Data::kernelOverheadTime},
  };
  std::vector<std::string> names;
  for (const auto& field : kFields) names.emplace_back(field.name);
  RequireExactKeys(value, names, "argument " + Quoted(name));
  Data data;
  for (const auto& field : kFields) data.*field.member = DecodeFloat(value.at(field.name), name + "." + field.name);
  return data;
}

Velmark::VXExperimentData DecodeExperimentData(const nlohmann::json& value, const std::string& name) {
  // With the keys checked here, the at() calls below cannot fail on an absent key.
  RequireExactKeys(value, {"name", "status", "result"}, "argument " + Quoted(name));
  Velmark::VXExperimentData data;
  data.name = DecodeString(value.at("name"), name + ".name");
  data.status = DecodeInt32(value.at("status"), name + ".status");
  const auto& result = value.at("result");
  if (!result.is_array() || result.size() != 5) {
    throw ScriptError("argument \"" + name + ".result\": expected an array of five numbers");
  }
  for (std::size_t i = 0; i < 5; ++i) {
    data.result[i] = DecodeFloat(result[i], name + ".result[" + std::to_string(i) + "]");
  }
  return data;
}

}  // namespace velmark_host

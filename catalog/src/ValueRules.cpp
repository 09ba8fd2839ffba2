// The value texts of each type, as the module writes them.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "VelmarkCatalog/Catalog.h"

namespace velmark_catalog {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with an optional minus sign, no leading zero, no "-0".
bool DecimalShape(const std::string& text, bool allowSign, std::string& why) {
  std::size_t at = 0;
  // Without `allowSign` the minus sign is left to the digit loop, which refuses it. A lone "-"
  // leaves `at` equal to the size, so it counts as having no digits.
  if (allowSign && !text.empty() && text[0] == '-') at = 1;
  if (at == text.size()) {
    why = "no digits";
    return false;
  }
  for (std::size_t i = at; i < text.size(); ++i) {
    if (!IsDigit(text[i])) {
      why = "only decimal digits" + std::string(allowSign ? " and a leading minus sign" : "") + " are written";
      return false;
    }
  }
  // Looks past the sign: "007" and "-07" fail here, while "0" passes. "-0" passes too and is
  // caught by the next test.
  if (text[at] == '0' && text.size() > at + 1) {
    why = "no leading zeros are written";
    return false;
  }
  if (at == 1 && text == "-0") {
    why = "zero has no sign";
    return false;
  }
  return true;
}

// The shape is checked first because std::from_chars would accept "007" and "-0". After that only
// the range can fail: for std::int32_t, "2147483647" passes and "2147483648" does not.
template <typename T>
bool IntegerText(const std::string& text, bool allowSign, const char* range, std::string& why) {
  if (!DecimalShape(text, allowSign, why)) return false;
  T value{};
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    why = std::string("outside the ") + range + " range";
    return false;
  }
  return true;
}

bool SpecialNumber(const std::string& text) {
  return text == "nan" || text == "-nan" || text == "inf" || text == "-inf";
}

// Formats like %g of printf, which drops trailing zeros. At the 12 and 17 digits used here the
// text is far shorter than the buffer, so `result.ec` is not looked at.
std::string General(double value, int precision) {
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  return std::string(buffer, result.ptr);
}

// Comparing `ptr` with the end refuses trailing characters, as in "1.5x". A number beyond the
// double range, such as "1e999", fails through `ec`.
bool ParseDouble(const std::string& text, double& value, std::string& why) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) {
    why = "not a number in the C notation";
    return false;
  }
  return true;
}

// Accepts a text only if a float near its value prints back to exactly that text at 12 digits.
// "0.1" is refused because its nearest float prints as "0.10000000149", and that longer text is
// accepted.
bool FloatText(const std::string& text, std::string& why) {
  if (SpecialNumber(text)) return true;
  double value = 0;
  if (!ParseDouble(text, value, why)) return false;
  // The floats nearest the value, one of which the text was written from.
  const float nearest = static_cast<float>(value);
  const float candidates[] = {nearest, std::nextafter(nearest, -std::numeric_limits<float>::infinity()),
                              std::nextafter(nearest, std::numeric_limits<float>::infinity())};
  for (const float candidate : candidates) {
    // The upper neighbour of the largest float is infinity, which is skipped here; the infinities
    // were already accepted by name above.
    if (std::isfinite(candidate) && General(static_cast<double>(candidate), 12) == text) return true;
  }
  why = "the float text of that value is " + General(static_cast<double>(nearest), 12);
  return false;
}

// Seventeen significant digits identify a double, so printing the parsed value again must give the
// same text. "0.5" passes, "0.1" fails because it prints as "0.10000000000000001", and "1e3" fails
// because it prints as "1000".
bool DoubleText(const std::string& text, std::string& why) {
  if (SpecialNumber(text)) return true;
  double value = 0;
  if (!ParseDouble(text, value, why)) return false;
  const std::string expected = General(value, 17);
  if (expected == text) return true;
  why = "the double text of that value is " + expected;
  return false;
}

bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool GuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With the size fixed at 36, dashes at these four places give groups of 8-4-4-4-12. Hex digits
    // of either case must fill the rest, so a dash elsewhere or a surrounding brace is refused.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

}  // namespace

// Picks the check by type name. `why` is written only when the answer is false, and a type name
// that matches no branch passes.
bool KeepsRule(const std::string& type, const std::string& text, std::string& why) {
  if (type == "integer") return IntegerText<std::int32_t>(text, true, "signed 32-bit", why);
  if (type == "unsigned") return IntegerText<std::uint32_t>(text, false, "unsigned 32-bit", why);
  if (type == "uint64") return IntegerText<std::uint64_t>(text, false, "unsigned 64-bit", why);
  if (type == "float") return FloatText(text, why);
  if (type == "double") return DoubleText(text, why);
  if (type == "boolean" || type == "hostBoolean") {
    if (text == "true" || text == "false") return true;
    why = "only \"true\" and \"false\" are written";
    return false;
  }
  if (type == "argument") {
    if (text.find('\0') == std::string::npos) return true;
    why = "the text ends before the argument's first NUL byte";
    return false;
  }
  if (type == "guid") {
    if (GuidText(text)) return true;
    why = "not the 36-character text of a Guid";
    return false;
  }
  // Names match by exact case, so "cuda" is refused; a Guid text is taken in place of a name.
  if (type == "renderer") {
    static const char* const kNames[] = {"CUDA", "OpenCL", "Metal", "Vulkan", "DirectX", "Software"};
    for (const char* name : kNames) {
      if (text == name) return true;
    }
    if (GuidText(text)) return true;
    why = "neither a renderer name nor the text of a Guid";
    return false;
  }
  return true;  // bytes, hostText, literal (checked against its values)
}

}  // namespace velmark_catalog

#pragma once

// JSON texts read within bounds: nesting no deeper than the trace and script
// readers allow, and, where asked, no key repeated in one object. The text
// is checked in one pass before its value is built, so memory stays bounded
// by the nesting whatever the input.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmark_catalog {
namespace detail {

// The nesting of arrays and objects a trace line may have, its own object
// included (as for script lines).
constexpr int kMaxDepth = 64;

class BoundsChecker {
 public:
  using json = nlohmann::json;
  BoundsChecker(int maxDepth, bool uniqueKeys) : maxDepth_(maxDepth), uniqueKeys_(uniqueKeys) {}

  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(json::number_integer_t /*value*/) { return true; }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return true; }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) { return true; }
  bool string(json::string_t& /*value*/) { return true; }
  bool binary(json::binary_t& /*value*/) { return true; }
  bool start_object(std::size_t /*size*/) {
    if (uniqueKeys_) keys_.emplace_back();
    return Enter();
  }
  bool key(json::string_t& key) {
    if (uniqueKeys_ && !keys_.back().insert(key).second) {
      repeatedKey_ = key;
      fault_ = "a key appears twice in one object";
      return false;
    }
    return true;
  }
  bool end_object() {
    if (uniqueKeys_) keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t /*size*/) { return Enter(); }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& /*error*/) {
    fault_ = "not JSON";
    return false;
  }
  const std::string& Fault() const { return fault_; }
  // The key that appeared twice, when that was the fault.
  const std::string& RepeatedKey() const { return repeatedKey_; }

 private:
  bool Enter() {
    if (++depth_ > maxDepth_) {
      fault_ = "arrays and objects nest deeper than " + std::to_string(maxDepth_) + " levels";
      return false;
    }
    return true;
  }

  int maxDepth_;
  bool uniqueKeys_;
  int depth_ = 0;
  std::vector<std::set<std::string>> keys_;
  std::string fault_;
  std::string repeatedKey_;
};

// A JSON text that breaks the bounds; `RepeatedKey` names the key that
// appeared twice when that was the fault.
struct OutOfBounds : std::runtime_error {
  OutOfBounds(const std::string& fault, std::string key) : std::runtime_error(fault), repeatedKey(std::move(key)) {}
  std::string repeatedKey;
};

// Parses `text` as one JSON value of type Json; throws OutOfBounds.
template <typename Json>
Json ParseBounded(const std::string& text, bool uniqueKeys) {
  BoundsChecker checker(kMaxDepth, uniqueKeys);
  if (!nlohmann::json::sax_parse(text, &checker)) throw OutOfBounds(checker.Fault(), checker.RepeatedKey());
  return Json::parse(text);
}

}  // namespace detail
}  // namespace velmark_catalog

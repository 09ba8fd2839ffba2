/*
 * Reads a script line by line and parses each line as strict JSON. ScriptReader::Next skips blank
 * lines, hands the text to ParseStrictJson and turns its ScriptError into a LineError that carries
 * the line number.
 */
#include "ScriptReader.h"

#include <set>
#include <vector>

#include "JsonText.h"

namespace velmark_host {
namespace {

// nlohmann's messages start with "[json.exception.<kind>.<id>] "; the rest
// says what is wrong and where.
std::string WithoutExceptionTag(const std::string& what) {
  if (!what.empty() && what[0] == '[') {
    const auto end = what.find("] ");
    if (end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

}  // namespace

nlohmann::json ParseStrictJson(const std::string& text) {
  // The parser itself accepts repeated keys, so the callback keeps one set of keys per open
  // object, innermost last. {"a":1,"b":{"a":2}} passes because the two "a" fall in different sets;
  // {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> keysOfOpenObjects;
  std::string repeatedKey;
  bool repeated = false;
  const nlohmann::json::parser_callback_t noteKeys = [&](int /*depth*/, nlohmann::json::parse_event_t event,
                                                         nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        keysOfOpenObjects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!keysOfOpenObjects.empty()) keysOfOpenObjects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!keysOfOpenObjects.empty() && !keysOfOpenObjects.back().insert(parsed.get<std::string>()).second &&
            !repeated) {
          repeated = true;
          repeatedKey = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Answering true keeps the value; false would drop it from the result.
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text, noteKeys);
  } catch (const nlohmann::json::exception& error) {
    throw ScriptError("bad JSON: " + WithoutExceptionTag(error.what()));
  }
  // Checked after the parse, so a syntax error is reported in preference to a repeated key.
  if (repeated) throw ScriptError("bad JSON: key " + JsonString(repeatedKey) + " appears twice in one object");
  return value;
}

bool ScriptReader::Next(nlohmann::json& line) {
  std::string text;
  while (std::getline(in_, text)) {
    // Counted before blank lines are skipped, so numbers match the lines of the script as an
    // editor shows them.
    ++lineNumber_;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      line = ParseStrictJson(text);
    } catch (const ScriptError& error) {
      throw LineError(lineNumber_, error.what());
    }
    if (!line.is_object()) throw LineError(lineNumber_, "a line must be a JSON object");
    return true;
  }
  // getline ends the loop both at the end and on a read error; bad() tells them apart, and the
  // fault lies in the line after the last one read.
  if (in_.bad()) throw LineError(lineNumber_ + 1, "the script could not be read");
  return false;
}

}  // namespace velmark_host

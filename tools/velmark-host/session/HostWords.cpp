/*
 * Applies script lines that change the behaviour of the host around the module. PerformHostWord
 * looks the word up in a fixed table, checks that the line has exactly the fields listed there,
 * and then runs the word's handler. The handlers decode their fields with the argument decoders
 * and pass the result to the host control interface or the debug database, which hold the changed
 * state.
 */
#include "session/HostWords.h"

#include <string>
#include <utility>
#include <vector>

#include "VelmarkTrace/Printable.h"
#include "moxcore/DebugDatabase.h"
#include "moxcore/HostControl.h"
#include "session/ArgumentDecoding.h"
#include "session/ScriptReader.h"

namespace velmark_host {

namespace {

namespace host = moxcore::host;

// The fields of the line besides "host".
void RequireFields(const nlohmann::json& line, const std::string& word, std::vector<std::string> fields) {
  // The parameter is a copy, so adding "host" leaves the table's own list unchanged.
  fields.push_back("host");
  RequireExactKeys(line, fields, "host word \"" + word + "\"");
}

void Setting(const nlohmann::json& line) {
  const auto key = DecodeUTF8String(line.at("key"), "key");
  const auto& value = line.at("value");
  if (value.is_null()) {
    moxcore::DebugDatabase::Instance().RemoveEntry(key);
  } else {
    moxcore::DebugDatabase::Instance().SetEntry(key, DecodeUTF8String(value, "value"));
  }
}

void Remote(const nlohmann::json& line) {
  // Null is tested before DecodeBool, which would refuse it.
  if (line.at("value").is_null()) {
    host::ClearRemoteSessionOverride();
  } else {
    host::SetRemoteSession(DecodeBool(line.at("value"), "value"));
  }
}

void Components(const nlohmann::json& line) {
  const auto& list = line.at("list");
  if (!list.is_array()) throw ScriptError("argument \"list\": expected an array, got " + JsonTypeName(list));
  // The whole list is decoded before the host is changed, so a bad entry leaves the earlier
  // components in place. An empty list is passed on as an empty vector.
  std::vector<std::pair<std::string, std::string>> components;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "list[" + std::to_string(i) + "]";
    RequireExactKeys(list[i], {"name", "version"}, "argument \"" + where + "\"");
    components.emplace_back(DecodeString(list[i].at("name"), where + ".name"),
                            DecodeString(list[i].at("version"), where + ".version"));
  }
  host::SetOSComponents(components);
}

void Executors(const nlohmann::json& line) {
  const std::string mode = DecodeString(line.at("mode"), "mode");
  if (mode == "threaded") {
    host::SetExecutorMode(host::ExecutorMode::Threaded);
  } else if (mode == "held") {
    host::SetExecutorMode(host::ExecutorMode::Manual);
  } else {
    throw ScriptError("argument \"mode\": expected \"threaded\" or \"held\", got " + VelmarkTrace::Quoted(mode));
  }
}

struct HostWord {
  const char* word;
  std::vector<std::string> fields;  // besides "host"
  // A plain function pointer, so the lambdas in the table cannot capture. A handler may use at()
  // on the listed fields, because PerformHostWord checks them first.
  void (*perform)(const nlohmann::json& line);
};

const std::vector<HostWord>& HostWords() {
  static const std::vector<HostWord> words = {
      {"setting", {"key", "value"}, Setting},
      {"logger",
       {"present"},
       [](const nlohmann::json& line) { host::SetUsageLoggerPresent(DecodeBool(line.at("present"), "present")); }},
      {"groups",
       {"fail"},
       [](const nlohmann::json& line) { host::SetGroupCreationFails(DecodeBool(line.at("fail"), "fail")); }},
      {"remote", {"value"}, Remote},
      {"components", {"list"}, Components},
      {"registry",
       {"present"},
       [](const nlohmann::json& line) {
         host::SetOSComponentRegistryPresent(DecodeBool(line.at("present"), "present"));
       }},
      {"executor",
       {"present"},
       [](const nlohmann::json& line) { host::SetCPUBoundExecutorPresent(DecodeBool(line.at("present"), "present")); }},
      {"executors", {"mode"}, Executors},
      {"drain", {}, [](const nlohmann::json&) { host::DrainTasks(); }},
  };
  return words;
}

}  // namespace

void PerformHostWord(const nlohmann::json& line) {
  // The caller must pass a line that has "host"; otherwise at() throws the JSON library's own
  // exception, not a ScriptError.
  const auto& wordValue = line.at("host");
  if (!wordValue.is_string()) throw ScriptError("\"host\" must be a string, got " + JsonTypeName(wordValue));
  const std::string word = wordValue.get<std::string>();
  for (const HostWord& known : HostWords()) {
    if (word != known.word) continue;
    // The fields are checked before the handler runs, so a line with a missing or extra field
    // changes nothing in the host.
    RequireFields(line, word, known.fields);
    known.perform(line);
    return;
  }
  throw ScriptError("unknown host word " + VelmarkTrace::Quoted(word));
}

}  // namespace velmark_host

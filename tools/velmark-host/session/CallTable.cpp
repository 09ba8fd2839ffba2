/*
 * Runs the call lines of a script against a table that maps function names to type-erased
 * invokers. PerformCall checks the line, finds the entry and wraps the JSON arguments; the entry
 * then decodes them in parameter order, opens a CallScope on the sink and applies the function. A
 * non-void result goes to the Answer overload for its type, which may write a result line. Names
 * and types come from the same function description, and ArgumentReader checks that their counts
 * agree.
 */
#include "session/CallTable.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ExportedApi.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/JsonWriter.h"
#include "VelmarkTrace/Printable.h"
#include "session/ScriptReader.h"

namespace velmark_host {

using VelmarkTrace::JsonNumber;
using VelmarkTrace::JsonWriter;

namespace {

using moxcore::Guid;
using moxcore::RectT;
using moxcore::UTF8String;

// The names of the registry's groups, sorted, read under the registry lock.
std::string GroupNamesJson() {
  std::vector<std::string> names;
  {
    // The names are copied while the lock is held; sorting and writing happen after its release.
    // Sorting makes the text independent of the registry's own order.
    const Velmark::Accumulator::RegistryLock lock;
    for (const auto& entry : Velmark::Accumulator::GetGroupManager()) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  JsonWriter j;
  j.Open('[');
  for (const auto& name : names) j.TraceText(name);
  return j.Close(']').Take();
}

// Decoders by parameter type.
std::int32_t Decode(const nlohmann::json& v, const std::string& n, std::int32_t*) { return DecodeInt32(v, n); }
// The unnamed pointer selects the overload by type, since return types cannot. Pointers to
// different arithmetic types do not convert into one another, so a parameter type without an
// overload fails to compile instead of being decoded as a similar one.
std::uint32_t Decode(const nlohmann::json& v, const std::string& n, std::uint32_t*) { return DecodeUInt32(v, n); }
std::uint64_t Decode(const nlohmann::json& v, const std::string& n, std::uint64_t*) { return DecodeUInt64(v, n); }
float Decode(const nlohmann::json& v, const std::string& n, float*) { return DecodeFloat(v, n); }
double Decode(const nlohmann::json& v, const std::string& n, double*) { return DecodeDouble(v, n); }
bool Decode(const nlohmann::json& v, const std::string& n, bool*) { return DecodeBool(v, n); }
std::string Decode(const nlohmann::json& v, const std::string& n, std::string*) { return DecodeString(v, n); }
UTF8String Decode(const nlohmann::json& v, const std::string& n, UTF8String*) { return DecodeUTF8String(v, n); }
Guid Decode(const nlohmann::json& v, const std::string& n, Guid*) { return DecodeGuid(v, n); }
RectT<int> Decode(const nlohmann::json& v, const std::string& n, RectT<int>*) { return DecodeRect(v, n); }
Velmark::VXBenchmarkData Decode(const nlohmann::json& v, const std::string& n, Velmark::VXBenchmarkData*) {
  return DecodeBenchmarkData(v, n);
}
Velmark::VXExperimentData Decode(const nlohmann::json& v, const std::string& n, Velmark::VXExperimentData*) {
  return DecodeExperimentData(v, n);
}
template <typename Enum, typename = std::enable_if_t<std::is_enum<Enum>::value>>
Enum Decode(const nlohmann::json& v, const std::string& n, Enum*) {
  return DecodeEnum<Enum>(v, n);
}

// Reads the arguments of one call in the order of its parameters: each typed
// read decodes one argument and takes its name in the same step.
class ArgumentReader {
 public:
  // Borrows both the arguments and the names array, so both must outlive the reader.
  template <std::size_t N>
  ArgumentReader(const Arguments& arguments, const std::array<const char*, N>& names)
      : arguments_(arguments), names_(names.data()), count_(N) {}

  template <typename T>
  T Next() {
    // A std::logic_error, not a ScriptError: a mismatch here lies in the table, not in the script.
    if (read_ == count_) throw std::logic_error("the call table reads more arguments than the call has");
    const char* name = names_[read_++];
    return Decode(arguments_[name], name, static_cast<T*>(nullptr));
  }

  // Every argument the line gave was read.
  void CheckAllRead(const char* call) const {
    // Catches the opposite mismatch before the function runs: with three names and two typed
    // reads, read_ is 2 and count_ is 3.
    if (read_ != count_) {
      throw std::logic_error(std::string("the call table left arguments of ") + call + " unread");
    }
  }

 private:
  const Arguments& arguments_;
  const char* const* names_;
  std::size_t count_;
  std::size_t read_ = 0;
};

// Decay turns a parameter such as const std::string& into std::string, so the tuple owns its
// values. The order matters because Next pairs types with names by position.
template <typename... A>
std::tuple<std::decay_t<A>...> ReadArguments(ArgumentReader& reader, velmark_api::Types<A...>) {
  // Braced initialisation reads the arguments left to right.
  return std::tuple<std::decay_t<A>...>{reader.Next<std::decay_t<A>>()...};
}

// What a call answers, as a result line (or nothing).
void Answer(const char* name, Velmark::Accumulator::GroupRegistry&, TraceSink& sink) {
  // The reference serves to pick this overload; GroupNamesJson fetches the registry again under
  // its lock.
  sink.OnResult({name, GroupNamesJson()});
}
void Answer(const char*, moxcore::threads::RecursiveMutex&, TraceSink&) {
  // The lock is taken and released.
  const Velmark::Accumulator::RegistryLock lock;
}
void Answer(const char* name, const boost::optional<Velmark::DebugStatisticCounterOverall<double>>& value,
            TraceSink& sink) {
  sink.OnResult({name, StatisticJson(value)});
}

std::map<std::string, CallEntry> MakeTable() {
  std::map<std::string, CallEntry> table;
  velmark_api::ForEachFunction([&table](const auto& function) {
    using F = std::decay_t<decltype(function)>;
    CallEntry& entry = table[function.name];
    entry.parameters.assign(function.parameters.begin(), function.parameters.end());
    // Captured by value because the entry outlives this visit, and the reader points into the
    // copy's parameter array.
    entry.invoke = [function](const Arguments& arguments, TraceSink& sink) {
      ArgumentReader reader(arguments, function.parameters);
      auto values = ReadArguments(reader, typename F::Parameters());
      reader.CheckAllRead(function.name);
      // Only a call whose arguments decoded is made, and given its call line.
      const CallScope call(sink, function.name);
      // A void result cannot be passed on to Answer, so the branch is chosen at compile time.
      // Answer runs while the call scope is still open.
      if constexpr (std::is_void<typename F::Result>::value) {
        F::Apply(std::move(values));
      } else {
        Answer(function.name, F::Apply(std::move(values)), sink);
      }
    };
  });
  return table;
}

}  // namespace

std::string StatisticJson(const boost::optional<Velmark::DebugStatisticCounterOverall<double>>& value) {
  if (!value) return "null";
  return "{\"count\":" + JsonNumber(value->GetCount()) + ",\"min\":" + JsonNumber(value->GetMin()) +
         ",\"max\":" + JsonNumber(value->GetMax()) + ",\"average\":" + JsonNumber(value->GetAverage()) +
         ",\"stddev\":" + JsonNumber(value->GetStdDev()) + "}";
}

const std::map<std::string, CallEntry>& CallTable() {
  // Built once on first use and constant afterwards, so iterators from two calls to CallTable can
  // be compared, as PerformCall does.
  static const std::map<std::string, CallEntry> table = MakeTable();
  return table;
}

void PerformCall(const nlohmann::json& line, TraceSink& sink) {
  for (const auto& entry : line.items()) {
    if (entry.key() != "call" && entry.key() != "args") {
      throw ScriptError("unexpected key " + VelmarkTrace::Quoted(entry.key()) + " in a call line");
    }
  }
  const auto& name = line.at("call");
  if (!name.is_string()) throw ScriptError("\"call\" must be a string, got " + JsonTypeName(name));
  const auto found = CallTable().find(name.get<std::string>());
  if (found == CallTable().end()) throw ScriptError("unknown call " + VelmarkTrace::Quoted(name.get<std::string>()));
  // An absent "args" becomes a null pointer; "args":null does not, and is refused by the key check
  // as not being an object.
  const nlohmann::json* args = line.contains("args") ? &line.at("args") : nullptr;
  const Arguments arguments(args, found->second.parameters);
  found->second.invoke(arguments, sink);
}

}  // namespace velmark_host

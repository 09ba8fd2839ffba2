#pragma once

// The exported functions a script may call, by name, each with its
// parameters in the order of its signature: made from the list of exported
// functions (tools/exported-api/ExportedApi.def).

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session/ArgumentDecoding.h"
#include "trace/TraceSink.h"

namespace velmark_host {

struct CallEntry {
  std::vector<std::string> parameters;
  // Decodes the arguments and calls the function inside a CallScope of the
  // sink; a function that answers hands its answer to the sink as a result
  // line.
  std::function<void(const Arguments&, TraceSink&)> invoke;
};

// Name (as in namespace Velmark, "Accumulator::" for the two registry
// accessors) to entry.
const std::map<std::string, CallEntry>& CallTable();

// The answer of GetSessionLoggingValue as JSON:
// {"count":N,"min":X,"max":X,"average":X,"stddev":X}, or null.
std::string StatisticJson(const boost::optional<Velmark::DebugStatisticCounterOverall<double>>& value);

// Runs a line {"call":NAME,"args":{...}}; throws ScriptError for a line that
// does not name a known function with exactly its arguments.
void PerformCall(const nlohmann::json& line, TraceSink& sink);

}  // namespace velmark_host

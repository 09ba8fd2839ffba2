/*
 * Reads one trace line into a typed entry and sorts it as a call, a result or an output; only an
 * output is then checked against the catalogue.
 */
#include "catalog/TraceCheck.h"

#include <type_traits>
#include <variant>

#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/Outputs.h"

namespace velmark_host {

using VelmarkTrace::CallOutput;
using VelmarkTrace::ReadTraceEntry;
using VelmarkTrace::ResultOutput;
using VelmarkTrace::TraceEntry;
using VelmarkTrace::TraceLineError;
using VelmarkTrace::TraceOutput;

CheckedLine CheckTraceLine(const velmark_catalog::Catalog& catalog, const std::string& line,
                           velmark_catalog::Coverage* coverage) {
  CheckedLine checked;
  TraceEntry entry;
  try {
    entry = ReadTraceEntry(line);
  } catch (const TraceLineError& error) {
    // The kind stays at its default, kMalformed, so this early return need not set it.
    checked.findings.push_back({"malformed_line", "", std::string("not a trace line: ") + error.what()});
    return checked;
  }
  // Calls must leave here: the std::get below would throw std::bad_variant_access on an entry that
  // holds a CallOutput.
  if (const auto* call = std::get_if<CallOutput>(&entry)) {
    checked.kind = CheckedLine::Kind::kCall;
    checked.call = call->name;
    return checked;
  }
  std::visit(
      [&](const auto& read) {
        // The else branch is not instantiated for ResultOutput, so OutputIdOf and Check need not
        // accept that type.
        if constexpr (std::is_same_v<std::decay_t<decltype(read)>, ResultOutput>) {
          checked.kind = CheckedLine::Kind::kResult;
        } else {
          checked.kind = CheckedLine::Kind::kOutput;
          checked.outputId = velmark_catalog::OutputIdOf(read);
          checked.findings = velmark_catalog::Check(catalog, read, coverage);
        }
      },
      std::get<TraceOutput>(entry));
  return checked;
}

}  // namespace velmark_host

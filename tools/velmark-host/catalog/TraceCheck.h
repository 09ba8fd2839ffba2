#pragma once

// A JSON Lines trace line against the output catalogue: read by the one
// reader of the trace form (VelmarkTrace/Jsonl.h), then checked as the output it is.

#include <optional>
#include <string>
#include <vector>

#include "VelmarkCatalog/Catalog.h"

namespace velmark_host {

// What one line of a trace is, with its findings.
struct CheckedLine {
  enum class Kind { kOutput, kResult, kCall, kMalformed };
  Kind kind = Kind::kMalformed;
  std::string outputId;             // kOutput: the output's id
  std::optional<std::string> call;  // kCall: the function, or none for outputs of no call
  std::vector<velmark_catalog::Finding> findings;
};

// The findings of one line. A line that is no trace line is one
// "malformed_line" finding saying why; a "result" line (a call's answer, not
// an output) and a call line have none. A coverage, when given, notes the
// entries the line matched.
CheckedLine CheckTraceLine(const velmark_catalog::Catalog& catalog, const std::string& line,
                           velmark_catalog::Coverage* coverage = nullptr);

}  // namespace velmark_host

#pragma once

// A JSON Lines trace line against the output catalogue: read by the one
// reader of the trace form (trace/Jsonl.h), then checked as the output it is.

#include <string>
#include <vector>

#include "VelmarkCatalog/Catalog.h"

namespace velmark_host {

// The findings of one line. A line that is no trace line is one
// "malformed_line" finding saying why; a "result" line (a call's answer, not
// an output) has none. `outputId`, when given, receives the id of the line's
// output (empty for a line that is none).
std::vector<velmark_catalog::Finding> CheckTraceLine(const velmark_catalog::Catalog& catalog, const std::string& line,
                                                     velmark_catalog::Coverage* coverage = nullptr,
                                                     std::string* outputId = nullptr);

}  // namespace velmark_host

#include "catalog/TraceCheck.h"

#include <type_traits>
#include <variant>

#include "VelmarkTrace/Jsonl.h"
#include "VelmarkTrace/Outputs.h"

namespace velmark_host {

using VelmarkTrace::ReadTraceLine;
using VelmarkTrace::ResultOutput;
using VelmarkTrace::TraceLineError;
using VelmarkTrace::TraceOutput;

std::vector<velmark_catalog::Finding> CheckTraceLine(const velmark_catalog::Catalog& catalog, const std::string& line,
                                                     velmark_catalog::Coverage* coverage, std::string* outputId) {
  if (outputId != nullptr) outputId->clear();
  TraceOutput output;
  try {
    output = ReadTraceLine(line);
  } catch (const TraceLineError& error) {
    return {{"malformed_line", "", std::string("not a trace line: ") + error.what()}};
  }
  return std::visit(
      [&](const auto& read) -> std::vector<velmark_catalog::Finding> {
        if constexpr (std::is_same_v<std::decay_t<decltype(read)>, ResultOutput>) {
          return {};
        } else {
          if (outputId != nullptr) *outputId = velmark_catalog::OutputIdOf(read);
          return velmark_catalog::Check(catalog, read, coverage);
        }
      },
      output);
}

}  // namespace velmark_host

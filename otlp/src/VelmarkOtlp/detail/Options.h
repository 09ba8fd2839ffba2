#pragma once

// The checks the exporter's configuration shares.

#include <string>

namespace velmark_otlp {

// Why the header `name: value` cannot be sent (empty when it can): a name
// that is not an HTTP token, or a value holding a control character (CR, LF
// and NUL among them) that would end or cut the header line. The value is
// never part of the answer.
std::string HeaderProblem(const std::string& name, const std::string& value);

}  // namespace velmark_otlp

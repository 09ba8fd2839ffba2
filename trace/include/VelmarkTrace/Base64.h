#pragma once

// Base64 (RFC 4648, with padding).

#include <string>

namespace VelmarkTrace {

std::string Base64(const std::string& bytes);

}  // namespace VelmarkTrace

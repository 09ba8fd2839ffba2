#pragma once

// Where the demo's session script is found, in this order: beside the
// executable (the build copies it there), in ../share/velmark/ beside the
// executable (the installed layout), then in the source tree the executable
// was built from.

#include <filesystem>
#include <vector>

namespace velmark_host {

// The candidate paths, in the order they are tried.
std::vector<std::filesystem::path> DemoSessionCandidates();

}  // namespace velmark_host

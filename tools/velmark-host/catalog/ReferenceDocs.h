#pragma once

// The reference pages generated from the output catalogue: an index, one
// page per exported function and one per output, each with a real example.

#include <map>
#include <string>

namespace velmark_host {

// Relative path (with "/") to the page's Markdown text. Throws
// std::runtime_error for a catalogue that is not JSON.
std::map<std::string, std::string> ReferencePages(const std::string& catalogueText);

}  // namespace velmark_host

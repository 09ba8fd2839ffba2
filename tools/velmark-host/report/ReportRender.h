#pragma once

// The three forms of a report: text for a terminal (at most 100 columns, the
// band distribution drawn as bars), JSON with the same figures for machines,
// and one self-contained HTML page (inline CSS and SVG, no script, nothing
// fetched) with charts and their numbers as tables. Texts from the store are
// shown as the trace text writer shows them (control bytes and bytes that are
// not UTF-8 as \xHH) and, in the page, escaped.

#include <cstdint>
#include <optional>
#include <string>

#include "report/ReportModel.h"

namespace velmark_host {

constexpr std::size_t kReportTextWidth = 100;

std::string TextReport(const Report& report);
std::string JsonReport(const Report& report);
std::string HtmlReport(const Report& report);

// Helpers the three share.
std::string RunName(const ReportRun& run);                        // "run 3"
std::string DurationText(const std::optional<std::int64_t>& ms);  // "1.250 s", "-" when unknown
std::string ExitText(const ReportRun& run);                       // "0"; "open" while running; "-" when not known

}  // namespace velmark_host

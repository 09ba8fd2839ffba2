#pragma once

// velmark-host report STORE [--run ID ...] [--format text|html|json]
// [--output FILE]: what the runs of a store say, as text, JSON or an HTML
// page.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velmark_host {

struct ReportOptions {
  std::string store;
  std::vector<std::int64_t> runs;  // empty: every run
  std::string format = "text";
  std::string output;  // empty: standard output
};

// Adds the subcommand to `app`; its options land in `options`.
CLI::App* AddReportCommand(CLI::App& app, ReportOptions& options);

// Answers the exit status: 0; 2 when the store or a run cannot be read; 1
// when the report could not be written (the message names what failed).
int ReportCommand(const ReportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace velmark_host

// velmark-host validate: every line of JSON Lines traces checked against the
// output catalogue, with stable finding ids, and the catalogue's coverage.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "VelmarkCatalog/Catalog.h"
#include "VelmarkTrace/JsonText.h"
#include "VelmarkTrace/LineReader.h"
#include "VelmarkTrace/Printable.h"
#include "catalog/CatalogCommands.h"
#include "catalog/TraceCheck.h"

namespace velmark_host {

using VelmarkTrace::Printable;
using VelmarkTrace::VisibleMessage;

namespace {

struct ValidateOptions {
  std::vector<std::string> traces;
  std::string format = "text";
  bool coverage = false;
  bool requireCoverage = false;
};

struct Located {
  std::string trace;
  std::size_t line = 0;
  velmark_catalog::Finding finding;
};

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

bool StandardInputIsTerminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return isatty(0) != 0;
#endif
}

int Validate(const ValidateOptions& options) {
  const velmark_catalog::Catalog& catalog = velmark_catalog::Catalog::Embedded();
  velmark_catalog::Coverage coverage;
  std::vector<Located> findings;
  bool unreadable = false;
  std::vector<std::string> traces = options.traces;
  if (traces.empty()) {
    if (StandardInputIsTerminal()) {
      std::cerr << "velmark-host: validate: no trace given, and standard input is a terminal (name a trace, or - to "
                   "read standard input)\n";
      return 2;
    }
    traces.push_back("-");
  }
  std::size_t total = 0;
  for (const std::string& trace : traces) {
    std::ifstream file;
    if (trace != "-") {
      errno = 0;
      file.open(std::filesystem::u8path(trace), std::ios::binary);
      if (!file) {
        const int reason = errno;
        std::cerr << "velmark-host: cannot read the trace " << Printable(trace)
                  << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
        unreadable = true;
        continue;
      }
    }
    std::istream& in = trace == "-" ? std::cin : file;
    VelmarkTrace::LineReader lines(in);
    std::string line;
    std::size_t number = 0;
    // The output of each line, and its line number, for the order check.
    std::vector<std::string> outputIds;
    std::vector<std::size_t> numbers;
    const std::size_t first = findings.size();
    for (auto status = lines.Next(line);
         status == VelmarkTrace::LineReader::Status::Line || status == VelmarkTrace::LineReader::Status::TooLong;
         status = lines.Next(line)) {
      ++number;
      if (status == VelmarkTrace::LineReader::Status::TooLong) {
        lines.SkipLine();
        unreadable = true;
        findings.push_back(
            {trace,
             number,
             {"malformed_line", "",
              "not a trace line: it is longer than " + std::to_string(VelmarkTrace::kMaxLineBytes) + " bytes"}});
        // No output: the lines on either side of it are not neighbours for the order check.
        outputIds.emplace_back();
        numbers.push_back(number);
        continue;
      }
      if (Blank(line)) continue;
      std::string outputId;
      for (auto& finding : CheckTraceLine(catalog, line, &coverage, &outputId)) {
        if (finding.id == "malformed_line") unreadable = true;
        findings.push_back({trace, number, std::move(finding)});
      }
      outputIds.push_back(std::move(outputId));
      numbers.push_back(number);
    }
    for (auto& placed : velmark_catalog::CheckPlacement(catalog, outputIds)) {
      findings.push_back({trace, numbers[placed.index], std::move(placed.finding)});
    }
    // By line, and in the order found on each line.
    std::stable_sort(findings.begin() + static_cast<std::ptrdiff_t>(first), findings.end(),
                     [](const Located& a, const Located& b) { return a.line < b.line; });
    if (in.bad()) {
      std::cerr << "velmark-host: reading " << Printable(trace) << " failed\n";
      unreadable = true;
    } else if (number == 0) {
      std::cerr << "velmark-host: " << (trace == "-" ? std::string("standard input") : Printable(trace))
                << " holds no lines\n";
    }
    total += number;
  }

  const std::vector<std::string> entries = catalog.Entries();
  const std::vector<std::string> missing = coverage.Missing(catalog);
  if (options.format == "json") {
    nlohmann::ordered_json report;
    report["catalogVersion"] = catalog.Version();
    report["findings"] = nlohmann::ordered_json::array();
    for (const Located& f : findings) {
      report["findings"].push_back({{"trace", f.trace},
                                    {"line", f.line},
                                    {"id", f.finding.id},
                                    {"output", f.finding.output},
                                    {"message", f.finding.message}});
    }
    if (options.coverage || options.requireCoverage) {
      std::vector<std::string> seen;
      for (const std::string& entry : entries) {
        if (coverage.Seen().count(entry) != 0) seen.push_back(entry);
      }
      report["coverage"] = {{"entries", entries.size()}, {"seen", seen}, {"missing", missing}};
    }
    std::cout << VelmarkTrace::JsonForTerminal(
                     report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
              << '\n';
  } else {
    for (const Located& f : findings) {
      std::cout << Printable(f.trace) << ':' << f.line << ": " << f.finding.id;
      if (!f.finding.output.empty()) std::cout << ' ' << Printable(f.finding.output);
      std::cout << ": " << VisibleMessage(f.finding.message) << '\n';
    }
    if (options.coverage || options.requireCoverage) {
      std::cout << "coverage: " << entries.size() - missing.size() << " of " << entries.size()
                << " catalogue entries seen\n";
      if (options.coverage) {
        for (const std::string& entry : entries) {
          if (coverage.Seen().count(entry) != 0) std::cout << "seen     " << entry << '\n';
        }
      }
      for (const std::string& entry : missing) std::cout << "missing  " << entry << '\n';
    }
  }
  // A stream that failed already keeps the reason of its failure in errno.
  if (std::cout) errno = 0;
  std::cout.flush();
  if (!std::cout) {
    const int reason = errno;
    std::cerr << "velmark-host: cannot write the report to standard output"
              << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
    return 2;
  }
  std::cerr << "velmark-host: " << total << (total == 1 ? " line, " : " lines, ") << findings.size()
            << (findings.size() == 1 ? " finding" : " findings") << '\n';
  if (unreadable) return 2;
  if (!findings.empty()) return 1;
  if (options.requireCoverage && !missing.empty()) return 1;
  return 0;
}

}  // namespace

Subcommand AddValidateCommand(CLI::App& app) {
  auto options = std::make_shared<ValidateOptions>();
  CLI::App* command = app.add_subcommand(
      "validate", "Check JSON Lines traces against the output catalogue; exit 0 clean, 1 findings, 2 unreadable");
  command->add_option("TRACE", options->traces, "Trace files as run writes them; - (the default) reads standard input");
  command->add_option("--format", options->format, "Report format: text (one finding a line) or json")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  command->add_flag("--coverage", options->coverage, "Also list the catalogue entries seen and never seen");
  command->add_flag("--require-coverage", options->requireCoverage,
                    "Exit 1 when a catalogue entry was never seen (lists the missing ones)");
  return {command, [options] { return Validate(*options); }};
}

}  // namespace velmark_host

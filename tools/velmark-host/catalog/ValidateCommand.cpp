// velmark-host validate: every line of JSON Lines traces checked against the
// output catalogue, with stable finding ids, the order of the outputs within
// each call where the trace has call lines, and the catalogue's coverage;
// in memory that does not grow with the traces.

#include <cerrno>
#include <cstddef>
#include <cstdio>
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
#include "common/CommandFiles.h"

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

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

bool StandardInputIsTerminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return isatty(0) != 0;
#endif
}

// Each finding written as soon as it is found, so that memory does not grow
// with the trace: one a line, or the JSON report, whose parts are written
// as they come in the same bytes as the whole document would be.
class Report {
 public:
  Report(bool json, const velmark_catalog::Catalog& catalog) : json_(json) {
    if (json_)
      std::cout << "{\n  \"catalogVersion\": " << Dump(nlohmann::ordered_json(catalog.Version()))
                << ",\n  \"findings\": [";
  }

  void Add(const std::string& trace, std::size_t line, const velmark_catalog::Finding& finding) {
    ++count_;
    if (json_) {
      const nlohmann::ordered_json entry = {{"trace", trace},
                                            {"line", line},
                                            {"id", finding.id},
                                            {"output", finding.output},
                                            {"message", finding.message}};
      std::cout << (count_ == 1 ? "\n    " : ",\n    ") << Indented(Dump(entry), 4);
      return;
    }
    std::cout << Printable(trace) << ':' << line << ": " << finding.id;
    if (!finding.output.empty()) std::cout << ' ' << Printable(finding.output);
    std::cout << ": " << VisibleMessage(finding.message) << '\n';
  }

  // Ends the report, with the coverage when asked for (`list`: the entries
  // seen too, in text).
  void Finish(const velmark_catalog::Catalog& catalog, const velmark_catalog::Coverage& coverage, bool withCoverage,
              bool list) {
    const std::vector<std::string> entries = catalog.Entries();
    const std::vector<std::string> missing = coverage.Missing(catalog);
    if (json_) {
      std::cout << (count_ == 0 ? "]" : "\n  ]");
      if (withCoverage) {
        std::vector<std::string> seen;
        for (const std::string& entry : entries) {
          if (coverage.Seen().count(entry) != 0) seen.push_back(entry);
        }
        const nlohmann::ordered_json part = {{"entries", entries.size()}, {"seen", seen}, {"missing", missing}};
        std::cout << ",\n  \"coverage\": " << Indented(Dump(part), 2);
      }
      std::cout << "\n}\n";
      return;
    }
    if (!withCoverage) return;
    std::cout << "coverage: " << entries.size() - missing.size() << " of " << entries.size()
              << " catalogue entries seen\n";
    if (list) {
      for (const std::string& entry : entries) {
        if (coverage.Seen().count(entry) != 0) std::cout << "seen     " << entry << '\n';
      }
    }
    for (const std::string& entry : missing) std::cout << "missing  " << entry << '\n';
  }

  std::size_t Count() const { return count_; }

 private:
  // (Escaped as velmark-host's own JSON writer escapes: nothing a terminal
  // may obey is written raw.)
  static std::string Dump(const nlohmann::ordered_json& value) {
    return VelmarkTrace::JsonForTerminal(value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  // The dump of a value nested `by` columns deeper (a dump holds line ends
  // only between its own lines: texts escape theirs).
  static std::string Indented(const std::string& dump, std::size_t by) {
    std::string out;
    out.reserve(dump.size());
    for (const char c : dump) {
      out += c;
      if (c == '\n') out.append(by, ' ');
    }
    return out;
  }

  bool json_;
  std::size_t count_ = 0;
};

// What validate read of one trace.
struct TraceRead {
  std::size_t lines = 0;
  bool unreadable = false;  // a line that is no trace line, or a read that failed
  bool callLines = false;   // the trace has call lines, so placement was checked
};

// Checks one trace, line by line, keeping only the call under way: each
// named call line begins the outputs of one call, whose order is checked;
// an empty call line, or a line that cannot be read, ends it.
TraceRead ValidateTrace(const std::string& trace, std::istream& in, const velmark_catalog::Catalog& catalog,
                        velmark_catalog::Coverage& coverage, Report& report) {
  TraceRead read;
  VelmarkTrace::LineReader lines(in);
  velmark_catalog::CallOrder order(catalog);
  bool inCall = false;
  std::string line;
  for (auto status = lines.Next(line); std::cout && (status == VelmarkTrace::LineReader::Status::Line ||
                                                     status == VelmarkTrace::LineReader::Status::TooLong);
       status = lines.Next(line)) {
    const std::size_t number = ++read.lines;
    if (status == VelmarkTrace::LineReader::Status::TooLong) {
      lines.SkipLine();
      read.unreadable = true;
      inCall = false;
      report.Add(trace, number,
                 {"malformed_line", "",
                  "not a trace line: it is longer than " + std::to_string(VelmarkTrace::kMaxLineBytes) + " bytes"});
      continue;
    }
    if (Blank(line)) continue;
    CheckedLine checked = CheckTraceLine(catalog, line, &coverage);
    for (const auto& finding : checked.findings) report.Add(trace, number, finding);
    switch (checked.kind) {
      case CheckedLine::Kind::kMalformed:
        // It may have been a call line: what follows is of no known call.
        read.unreadable = true;
        inCall = false;
        break;
      case CheckedLine::Kind::kCall:
        read.callLines = true;
        inCall = checked.call.has_value();
        order.NewCall();
        break;
      case CheckedLine::Kind::kOutput:
        if (inCall) {
          if (auto misplaced = order.Next(checked.outputId, number)) report.Add(trace, number, *misplaced);
        }
        break;
      case CheckedLine::Kind::kResult:
        break;
    }
  }
  const std::string name = trace == "-" ? std::string("standard input") : Printable(trace);
  // Standard input is read through the C library, which keeps its read errors.
  if (in.bad() || (trace == "-" && std::ferror(stdin) != 0)) {
    const int reason = lines.ReadError();
    std::cerr << "velmark-host: reading " << name << " failed"
              << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
    read.unreadable = true;
  } else if (read.lines == 0) {
    std::cerr << "velmark-host: " << name << " holds no lines\n";
  }
  return read;
}

// What validate read of all its traces.
struct TracesRead {
  std::size_t lines = 0;
  std::size_t withoutCalls = 0;  // traces of lines that have no call line
  bool unreadable = false;
};

TracesRead ValidateTraces(const std::vector<std::string>& traces, const velmark_catalog::Catalog& catalog,
                          velmark_catalog::Coverage& coverage, Report& report) {
  TracesRead all;
  for (const std::string& trace : traces) {
    std::ifstream file;
    if (trace != "-") {
      errno = 0;
      file.open(std::filesystem::u8path(trace), std::ios::binary);
      if (!file) {
        const int reason = errno;
        std::cerr << "velmark-host: cannot read the trace " << Printable(trace)
                  << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
        all.unreadable = true;
        continue;
      }
    }
    const TraceRead read = ValidateTrace(trace, trace == "-" ? std::cin : file, catalog, coverage, report);
    all.lines += read.lines;
    all.unreadable = all.unreadable || read.unreadable;
    if (!read.callLines && read.lines > 0) ++all.withoutCalls;
  }
  return all;
}

// Whether the report reached standard output whole; says why not.
bool ReportWritten() {
  // A stream that failed already keeps the reason of its failure in errno.
  if (std::cout) errno = 0;
  std::cout.flush();
  if (std::cout) return true;
  const int reason = errno;
  std::cerr << "velmark-host: cannot write the report to standard output"
            << (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) << '\n';
  return false;
}

// The summary on standard error: lines, findings, and where placement was
// not checked.
void Summarise(const TracesRead& read, std::size_t findings, std::size_t traces) {
  std::cerr << "velmark-host: " << read.lines << (read.lines == 1 ? " line, " : " lines, ") << findings
            << (findings == 1 ? " finding" : " findings");
  if (read.withoutCalls > 0) {
    std::cerr << "; placement not checked"
              << (traces == 1
                      ? std::string()
                      : " in " + std::to_string(read.withoutCalls) + " of " + std::to_string(traces) + " traces")
              << " (no call lines)";
  }
  std::cerr << '\n';
}

int Validate(const ValidateOptions& options) {
  const velmark_catalog::Catalog& catalog = velmark_catalog::Catalog::Embedded();
  std::vector<std::string> traces = options.traces;
  if (traces.empty()) {
    if (StandardInputIsTerminal()) {
      std::cerr << "velmark-host: validate: no trace given, and standard input is a terminal (name a trace, or - to "
                   "read standard input)\n";
      return 2;
    }
    traces.push_back("-");
  }
  CommandFiles files;  // the findings never land on a trace
  for (const std::string& trace : traces) {
    if (trace == "-") {
      files.ReadStandardInput("the trace on standard input");
    } else {
      files.Read(trace, "the trace " + Printable(trace));
    }
  }
  files.WriteStandardOutput();
  if (!files.Apart(std::cerr)) return 2;

  velmark_catalog::Coverage coverage;
  Report report(options.format == "json", catalog);
  const TracesRead read = ValidateTraces(traces, catalog, coverage, report);
  const std::vector<std::string> missing = coverage.Missing(catalog);
  report.Finish(catalog, coverage, options.coverage || options.requireCoverage, options.coverage);
  if (!ReportWritten()) return 2;
  Summarise(read, report.Count(), traces.size());
  if (read.unreadable) return 2;
  if (report.Count() > 0) return 1;
  if (options.requireCoverage && !missing.empty()) return 1;
  return 0;
}

}  // namespace

Subcommand AddValidateCommand(CLI::App& app) {
  // The parser writes into these options after this function has returned. The returned action
  // shares ownership of them, so it has to be kept until parsing and running are over.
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

#pragma once

// The trace as OTLP/JSON: each trace line becomes one export request (which
// velmark-host gathers into batches with Unwrap), written as one line of JSON
// in the protocol's JSON encoding (lowerCamelCase field names, 64-bit
// integers as decimal strings, enumerations as integers, bytes as base64).
// The outputs the output catalogue gives an OTLP metric (the frame-rate bands
// and the interop outcomes, from the usage-logger records, which count each
// once; the analytics events of the same flushes stay log records) and a
// session statistic read back become an ExportMetricsServiceRequest; every
// other line an ExportLogsServiceRequest holding one log record, whose body
// is the output's id. The mapping is described in docs/otlp.md.
//
// Values: an item the catalogue types as an integer, number or boolean is
// an int, double or bool value where its text is one (with the text beside
// it where the number does not give it back). A text that is valid UTF-8 is
// a string value; any other text is a bytes value holding its exact bytes.
// Attribute keys, which the protocol only allows as strings, are strings
// whatever their bytes: a byte that is not part of valid UTF-8 becomes the
// character U+00XX.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkTrace/Outputs.h"
#include "moxcore/HostObserver.h"

namespace velmark_otlp {

using VelmarkTrace::ResultOutput;

struct CatalogMetric;
struct CatalogOutputTypes;

// What the resource of every request says about the run's machine and
// programs. An empty text is left out.
struct OtlpResource {
  std::string hostName;
  std::string platform;  // "linux-x86_64", "windows-x86_64"
  std::string hostVersion;
  std::string moduleVersion;
  std::string serviceName = "velmark-host";
  // Further resource attributes (text values), after the ones above.
  std::vector<std::pair<std::string, std::string>> attributes{};
};

// Encodes the lines of one run, in order. It remembers when each aggregate
// was last reported, so each sum covers the time since the report before it.
class OtlpEncoder {
 public:
  // `runStartUnixNano` starts the interval of each aggregate's first report;
  // `runId` is the store's id of the run, when the run is in a store.
  OtlpEncoder(OtlpResource resource, std::uint64_t runStartUnixNano, std::optional<std::int64_t> runId);

  // The request for the next trace line, which is line `line` (from 1) of the
  // run and arrived at `timeUnixNano`. No line end.
  std::string Line(const moxcore::host::EventOutput& event, std::int64_t line, std::uint64_t timeUnixNano);
  std::string Line(const moxcore::host::RecordOutput& record, std::int64_t line, std::uint64_t timeUnixNano);
  std::string Line(const moxcore::host::GroupOutput& group, std::int64_t line, std::uint64_t timeUnixNano);
  std::string Line(const moxcore::host::MarkerOutput& marker, std::int64_t line, std::uint64_t timeUnixNano);
  std::string Line(const moxcore::host::ActivityOutput& activity, std::int64_t line, std::uint64_t timeUnixNano);
  std::string Line(const moxcore::host::TaskOutput& task, std::int64_t line, std::uint64_t timeUnixNano);
  std::string Line(const ResultOutput& result, std::int64_t line, std::uint64_t timeUnixNano);

  // A metrics request with this encoder's resource and scope around
  // `metrics`, the JSON of one or more Metric objects separated by commas.
  std::string MetricsRequest(const std::string& metrics) const { return Metrics(metrics); }
  // A logs request with this encoder's resource and scope around `records`,
  // the JSON of one or more LogRecord objects separated by commas.
  std::string LogsRequest(const std::string& records) const;
  // The inside of a request this encoder made: its log records or its
  // metrics (`isMetrics`), as the JSON of the objects separated by commas.
  // False for any other text.
  bool Unwrap(const std::string& request, std::string& items, bool& isMetrics) const;

 private:
  struct Attributes;
  // The metrics request of an output the catalogue makes a metric: a sum
  // with one point per count pair, the other pairs on every point. Nothing
  // when the output holds no count or a count whose text is not a count.
  std::optional<std::string> Sum(const CatalogMetric& metric, const CatalogOutputTypes& types,
                                 const moxcore::host::GroupOutput& group, std::uint64_t timeUnixNano);
  std::string Logs(const std::string& body, Attributes& attributes, int severity, std::int64_t line,
                   std::uint64_t timeUnixNano) const;
  std::string Metrics(const std::string& metrics) const;
  std::string Request(bool isMetrics, const std::string& items) const;
  // The start of the interval a report at `timeUnixNano` of `metric` covers;
  // remembers `timeUnixNano` as the metric's latest report.
  std::uint64_t IntervalStart(const std::string& metric, std::uint64_t timeUnixNano);

  std::string resourceJson_;
  std::string scopeJson_;
  std::uint64_t runStart_;
  std::optional<std::int64_t> runId_;
  std::map<std::string, std::uint64_t> lastReport_;
};

// The name of this machine (empty when the system does not say).
std::string ThisHostName();

}  // namespace velmark_otlp

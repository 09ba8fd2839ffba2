#pragma once

// The trace as OTLP: each trace line (each output) becomes one typed record
// (Records.h), which velmark-host and the exporter gather into requests
// (Requests.h) and write in either wire form (Wire.h): OTLP/JSON (lowerCamelCase
// field names, 64-bit integers as decimal strings, enumerations as integers,
// bytes as base64) or protobuf.
// The outputs the output catalogue gives an OTLP metric (the frame-rate bands
// and the interop outcomes, from the usage-logger records, which count each
// once; the analytics events of the same flushes stay log records) and a
// session statistic read back become metrics; every other line one log
// record, whose body is the output's id. What the encoder takes from the
// catalogue (item types, metrics) comes from its tables, generated at build
// time (VelmarkCatalog/Tables.h). The mapping is described in docs/otlp.md.
//
// Values: an item the catalogue types as an integer, number or boolean is
// an int, double or bool value where its text is one (with the text beside
// it where the number does not give it back). A text that is valid UTF-8 is
// a string value; any other text is a bytes value holding its exact bytes.
// Attribute keys, which the protocol only allows as strings, are strings
// whatever their bytes: a byte that is not part of valid UTF-8 becomes the
// character U+00XX.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkOtlp/Records.h"
#include "VelmarkTrace/Outputs.h"
#include "moxcore/HostObserver.h"

namespace velmark_catalog {
namespace tables {
struct Output;
}
}  // namespace velmark_catalog

namespace velmark_otlp {

using VelmarkTrace::ResultOutput;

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

// Encodes the outputs of one run, in order. It remembers when each aggregate
// was last reported, so each sum covers the time since the report before it.
class OtlpEncoder {
 public:
  // `runStartUnixNano` starts the interval of each aggregate's first report;
  // `runId` is the store's id of the run, when the run is in a store.
  OtlpEncoder(OtlpResource resource, std::uint64_t runStartUnixNano, std::optional<std::int64_t> runId);

  // The records of the next output, which is line `line` (from 1) of the
  // run and was received at `timeUnixNano` (a log record's time and observed
  // time).
  template <typename Output>
  Encoded Encode(const Output& output, std::int64_t line, std::uint64_t timeUnixNano) {
    Encoded encoded;
    EncodeInto(output, line, timeUnixNano, encoded);
    return encoded;
  }
  // The same written over `into`, the records of an earlier output, whose
  // buffers are reused: the exporter's thread encodes without allocating
  // once its records have grown to the outputs' sizes.
  void EncodeInto(const moxcore::host::EventOutput& event, std::int64_t line, std::uint64_t timeUnixNano,
                  Encoded& into);
  void EncodeInto(const moxcore::host::RecordOutput& record, std::int64_t line, std::uint64_t timeUnixNano,
                  Encoded& into);
  void EncodeInto(const moxcore::host::GroupOutput& group, std::int64_t line, std::uint64_t timeUnixNano,
                  Encoded& into);
  void EncodeInto(const moxcore::host::MarkerOutput& marker, std::int64_t line, std::uint64_t timeUnixNano,
                  Encoded& into);
  void EncodeInto(const moxcore::host::ActivityOutput& activity, std::int64_t line, std::uint64_t timeUnixNano,
                  Encoded& into);
  void EncodeInto(const moxcore::host::TaskOutput& task, std::int64_t line, std::uint64_t timeUnixNano, Encoded& into);
  void EncodeInto(const ResultOutput& result, std::int64_t line, std::uint64_t timeUnixNano, Encoded& into);

  // The same as the OTLP/JSON request of that output alone (no line end).
  template <typename Output>
  std::string Line(const Output& output, std::int64_t line, std::uint64_t timeUnixNano) {
    return JsonLine(Encode(output, line, timeUnixNano));
  }

  // The resource and scope of this encoder's records.
  const std::shared_ptr<const Origin>& OriginOf() const { return origin_; }

  // A catalogue entry found by its id.
  struct FoundOutput {
    std::string id;
    const velmark_catalog::tables::Output* types = nullptr;
  };

 private:
  std::string JsonLine(const Encoded& encoded) const;
  // The sum of an output the catalogue makes a metric: one point per count
  // pair, the other pairs on every point. False when the output holds no
  // count or a count whose text is not a count.
  bool SumInto(const velmark_catalog::tables::Output& types, const moxcore::host::GroupOutput& group,
               std::uint64_t timeUnixNano, Encoded& into);
  // The start of the interval a report at `timeUnixNano` of `metric` covers;
  // remembers `timeUnixNano` as the metric's latest report.
  std::uint64_t IntervalStart(const char* metric, std::uint64_t timeUnixNano);

  std::shared_ptr<const Origin> origin_;
  std::uint64_t runStart_;
  std::map<std::string, std::uint64_t> lastReport_;
  std::array<FoundOutput, 4> found_;  // the outputs found last, the latest first
};

// The name of this machine (empty when the system does not say).
std::string ThisHostName();

}  // namespace velmark_otlp

#pragma once

// The ways velmark-host writes and sends OTLP: beside a session (--otlp FILE
// and --otlp-endpoint URL on run, demo and probe) and from a store (export
// STORE --format otlp, export STORE --otlp-endpoint URL). Every request, in
// a file or sent, is at most `maxRequestBytes` before compression
// (--otlp-max-request-bytes); an output whose own request is larger goes
// alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "VelmarkOtlp/Records.h"
#include "VelmarkOtlp/Requests.h"
#include "common/CommandFiles.h"
#include "trace/TraceSink.h"

namespace velmark_host {

constexpr std::size_t kDefaultMaxRequestBytes = velmark_otlp::kDefaultMaxRequestBytes;

// The sink that writes a session's trace as OTLP/JSON into `file` (opened
// as `path`, CommandFiles.h), with the resource of this machine and build;
// `runId` is the store's id of the run when the session also writes a store.
// `runStartUnixNano` starts the first time window of each metric (the
// store's start of the same run). Each line is stamped with the time the
// session's fan-out received it (its log record's time and observed time).
std::shared_ptr<TraceSink> OpenOtlpFile(std::unique_ptr<OutputFile> file, const std::string& path,
                                        std::optional<std::int64_t> runId, std::uint64_t runStartUnixNano,
                                        std::size_t maxRequestBytes);

// Writes the store at `path` (all runs, in line order, or the run `runId`) to
// `out` as OTLP/JSON, in batches of requests. Each line carries the time it
// was received, as the store keeps it, so that the metrics' time windows are
// those of the OTLP file the same run wrote; a line of a store before version
// 3, which keeps no times, carries the end of its run (or its start, for a
// run with no end): the first window of each metric then spans the run and
// the later ones are empty, at its end. Answers the exit status: 0; 1 when
// `out` refuses a line; 2 when the store cannot be read or has no such run.
int ExportStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, std::size_t maxRequestBytes,
                    std::ostream& out, std::ostream& err);

// The store's outputs as typed records, as ExportStoreOtlp writes them, each
// with the origin of its run, handed to `take` (which answers false when it
// could not take one). Answers the exit status the same way.
using TakeRecord = std::function<bool(const std::shared_ptr<const velmark_otlp::Origin>&, velmark_otlp::Encoded&&)>;
int ForEachStoreOtlpRecord(const std::string& path, std::optional<std::int64_t> runId, std::ostream& err,
                           const TakeRecord& take);

// --otlp-endpoint URL: the sink that sends a session's trace to the OTLP/HTTP
// receiver at URL (URL/v1/logs, URL/v1/metrics), configured further by the
// standard OTEL_EXPORTER_OTLP_* variables; what the variables get wrong is
// said on `err`. It sends what --otlp FILE of the same session writes (the
// same records, times and resource, unless OTEL_SERVICE_NAME or
// OTEL_RESOURCE_ATTRIBUTES change it), waits for room when the receiver is
// slower than the session, and at Finish waits until everything is accepted,
// refused, given up or kept in the outbox (VELMARK_OTLP_OUTBOX). It reports
// itself unhealthy unless the receiver accepted everything or the outbox kept
// the rest; how many outputs wait there is said on `err`.
std::shared_ptr<TraceSink> OpenOtlpEndpoint(const std::string& url, std::optional<std::int64_t> runId,
                                            std::uint64_t runStartUnixNano, std::size_t maxRequestBytes,
                                            std::ostream& err);

// export STORE --otlp-endpoint URL: the store (or one run) sent to the
// receiver, as export --format otlp writes it. 0 when everything was
// accepted or kept in the outbox; 1 when not (said on `err`); 2 when the
// store cannot be read or has no such run.
int SendStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, const std::string& url,
                  std::size_t maxRequestBytes, std::ostream& err);

}  // namespace velmark_host

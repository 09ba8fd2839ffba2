#pragma once

// The two ways velmark-host writes OTLP/JSON: beside a session (--otlp FILE
// on run, demo and probe) and from a store (export STORE --format otlp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "common/CommandFiles.h"
#include "trace/TraceSink.h"

namespace velmark_host {

// The sink that writes a session's trace as OTLP/JSON into `file` (opened
// as `path`, CommandFiles.h), with the resource of this machine and build;
// `runId` is the store's id of the run when the session also writes a store.
// `runStartUnixNano` starts the first time window of each metric (the
// store's start of the same run). Each line is stamped with the time the
// session's fan-out received it.
std::shared_ptr<TraceSink> OpenOtlpFile(std::unique_ptr<OutputFile> file, const std::string& path,
                                        std::optional<std::int64_t> runId, std::uint64_t runStartUnixNano);

// Writes the store at `path` (all runs, in line order, or the run `runId`) to
// `out` as OTLP/JSON, in batches of requests (OtlpBatch.h). Each line carries the time it was received, as the
// store keeps it, so that the metrics' time windows are those of the OTLP
// file the same run wrote; a line of a store before version 3, which keeps no
// times, carries the end of its run (or its start, for a run with no end):
// the first window of each metric then spans the run and the later ones are
// empty, at its end. Answers the exit status: 0; 1 when `out`
// refuses a line; 2 when the store cannot be read or has no such run.
int ExportStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, std::ostream& out, std::ostream& err);

// The store's OTLP/JSON lines, as ExportStoreOtlp writes them, handed to
// `line` (which answers false when it could not take one). Answers the exit
// status the same way.
int ForEachStoreOtlpLine(const std::string& path, std::optional<std::int64_t> runId, std::ostream& err,
                         const std::function<bool(const std::string&)>& line);

// --otlp-endpoint URL: the sink that sends a session's trace to the OTLP/HTTP
// receiver at URL (URL/v1/logs, URL/v1/metrics), configured further by the
// standard OTEL_EXPORTER_OTLP_* variables; what the variables get wrong is
// said on `err`. It reports itself unhealthy at Finish unless the receiver
// accepted everything.
std::shared_ptr<TraceSink> OpenOtlpEndpoint(const std::string& url, std::ostream& err);

// export STORE --otlp-endpoint URL: the store (or one run) sent to the
// receiver. 0 when everything was accepted; 1 when not (said on `err`); 2 when
// the store cannot be read or has no such run.
int SendStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, const std::string& url,
                  std::ostream& err);

}  // namespace velmark_host

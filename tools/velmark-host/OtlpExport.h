#pragma once

// The two ways velmark-host writes OTLP/JSON: beside a session (--otlp FILE
// on run, demo and probe) and from a store (export STORE --format otlp).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "TraceSink.h"

namespace velmark_host {

// The sink that writes a session's trace as OTLP/JSON into `path`, with the
// resource of this machine and build; `runId` is the store's id of the run
// when the session also writes a store. Null with `error` set when the file
// cannot be created.
std::shared_ptr<TraceSink> OpenOtlpFile(const std::string& path, std::optional<std::int64_t> runId, std::string& error);

// Writes the store at `path` (all runs, in line order, or the run `runId`) to
// `out` as OTLP/JSON. Every line of a run carries the run's start time, the
// store keeping no time per line. Answers the exit status: 0; 1 when `out`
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

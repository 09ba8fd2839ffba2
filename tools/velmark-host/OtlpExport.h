#pragma once

// The two ways velmark-host writes OTLP/JSON: beside a session (--otlp FILE
// on run, demo and probe) and from a store (export STORE --format otlp).

#include <cstdint>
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

}  // namespace velmark_host

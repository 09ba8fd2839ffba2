/*
 * Reads the lines of a trace store back and turns each into an OTLP record, with one encoder per
 * run so that a line carries its own run's resource, start time and numbering.
 * ForEachStoreOtlpRecord does the reading and hands the encoded lines to a callback;
 * ExportStoreOtlp passes one that collects them in JSON requests and writes these to a stream.
 * Refusal travels back as a boolean: once the callback returns false, no further line is encoded.
 * The exit status tells a failed store (2) from a refusing callback or a failed output (1).
 */
#include <map>
#include <variant>

#include "VelmarkOtlp/OtlpEncoder.h"
#include "VelmarkTrace/Printable.h"
#include "VelmarkTrace/Time.h"
#include "common/Output.h"
#include "export/OtlpExport.h"
#include "store/SqliteStore.h"

namespace velmark_host {

using velmark_otlp::OtlpEncoder;
using velmark_otlp::OtlpResource;
using VelmarkTrace::Printable;
using VelmarkTrace::UnixNanoOfUtc;
using VelmarkTrace::VisibleMessage;

namespace {

// The encoder of one stored run, with its line count. `time` is the time of
// its lines that keep none (stores before version 3): the run's end, or its
// start when it has none.
struct RunEncoder {
  OtlpEncoder encoder;
  std::uint64_t time;
  std::int64_t lines = 0;
};

RunEncoder MakeRunEncoder(const StoredRun& run) {
  OtlpResource resource;
  resource.platform = run.platform.value_or("");
  resource.hostVersion = run.hostVersion.value_or("");
  resource.moduleVersion = run.moduleVersion.value_or("");
  // An absent or unreadable start becomes 0, and an absent or unreadable end falls back to the
  // start, so a bad time does not stop the export. An end before the start is replaced as well: a
  // run stored as 100 to 90 gets 100 for its untimed lines.
  const std::uint64_t start = run.startedUtc ? UnixNanoOfUtc(*run.startedUtc).value_or(0) : 0;
  const std::uint64_t end = run.endedUtc ? UnixNanoOfUtc(*run.endedUtc).value_or(start) : start;
  return RunEncoder{OtlpEncoder(resource, start, run.id), end < start ? start : end};
}

}  // namespace

int ForEachStoreOtlpRecord(const std::string& path, std::optional<std::int64_t> runId, std::ostream& err,
                           const TakeRecord& take) {
  try {
    StoreReader store(path);
    std::map<std::int64_t, RunEncoder> runs;
    if (runId) {
      const auto run = store.Run(*runId);
      if (!run) {
        err << "velmark-host: the store " << Printable(path) << " has no run " << *runId << '\n';
        return 2;
      }
      runs.emplace(run->id, MakeRunEncoder(*run));
    } else {
      for (const auto& run : store.Runs()) runs.emplace(run.id, MakeRunEncoder(run));
    }
    bool taken = true;
    store.ForEachLine(
        [&](const StoredLine& line) {
          // This callback has no return value to end the reading with, so after a refusal the
          // remaining lines are still read but neither numbered nor encoded.
          if (!taken) return;
          auto found = runs.find(line.runId);
          // Caught below like the store's own failures: the export ends with status 2, and the
          // records taken before this line stay taken.
          if (found == runs.end()) throw StoreError("line " + std::to_string(line.seq) + " belongs to no run");
          RunEncoder& run = found->second;
          // Numbers start at 1 in each run, also when runs are interleaved: lines of the runs 1,
          // 2, 1 get the numbers 1, 1, 2.
          const std::int64_t number = ++run.lines;
          const std::uint64_t time = line.receivedUnixNano.value_or(run.time);
          taken = take(
              run.encoder.OriginOf(),
              std::visit([&](const auto& output) { return run.encoder.Encode(output, number, time); }, line.output));
        },
        runId);
    return taken ? 0 : 1;
  } catch (const StoreError& failure) {
    err << "velmark-host: " << VisibleMessage(failure.what()) << '\n';
    return 2;
  }
}

int ExportStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, std::size_t maxRequestBytes,
                    std::ostream& out, std::ostream& err) {
  std::string reason;
  velmark_otlp::Batcher batcher(velmark_otlp::WireForm::Json, velmark_otlp::WireForm::Json,
                                {velmark_otlp::kDefaultMaxRequestItems, maxRequestBytes},
                                [&](const velmark_otlp::Request& request) {
                                  // The batcher learns of a failed write from the returned false,
                                  // so the exception ends here and its reason is kept outside for
                                  // the message at the end.
                                  try {
                                    WriteLine(out, request.Body());
                                    return true;
                                  } catch (const OutputFailed& failure) {
                                    reason = failure.reason;
                                    return false;
                                  }
                                });
  int status = ForEachStoreOtlpRecord(path, runId, err,
                                      [&](const std::shared_ptr<const velmark_otlp::Origin>& origin,
                                          velmark_otlp::Encoded&& encoded) { return batcher.Add(origin, encoded); });
  // Writes the last batch, which may be only partly full. It is skipped after a failure, so
  // nothing follows a request that could not be written.
  if (status == 0 && !batcher.Flush()) status = 1;
  if (status == 0) {
    try {
      FlushOutput(out);
    } catch (const OutputFailed& failure) {
      reason = failure.reason;
      status = 1;
    }
  }
  // Status 2 needs no message here, as ForEachStoreOtlpRecord has already written one.
  if (status == 1) {
    err << "velmark-host: cannot write the OTLP export of " << Printable(path) << " to standard output" << reason
        << '\n';
  }
  return status;
}

}  // namespace velmark_host

/*
 * Turns the stored lines of one run, or of every run, into OTLP lines on a stream. ExportStoreOtlp
 * first builds one encoder per chosen run, then hands the store's lines in turn to the encoder of
 * their run, each with the run's start as its time. UnixNanoOfUtc derives that start from the
 * stored UTC text. Failures leave the line callback as exceptions: OutputFailed ends in status 1,
 * StoreError in status 2.
 */
#include <cerrno>
#include <cstring>
#include <map>
#include <variant>

#include "OtlpEncoder.h"
#include "OtlpExport.h"
#include "SqliteStore.h"

namespace velmark_host {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1970-01-01 the year becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and
  // dayOfEra 135080; 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// The reason is either empty or starts with ": ", so the handler can append it straight to its
// message.
struct OutputFailed {
  std::string reason;
};

void WriteLine(std::ostream& out, const std::string& line) {
  // Cleared first, so that a value left by some earlier call is not reported as the cause of this
  // failure.
  errno = 0;
  out << line << '\n';
  if (!out) {
    const int reason = errno;
    throw OutputFailed{reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()};
  }
}

// The encoder of one stored run, with its line count.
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
  // A run whose start is absent or does not parse gets time 0 instead of failing the export.
  const std::uint64_t start = run.startedUtc ? UnixNanoOfUtc(*run.startedUtc).value_or(0) : 0;
  return RunEncoder{OtlpEncoder(resource, start, run.id), start};
}

}  // namespace

std::optional<std::uint64_t> UnixNanoOfUtc(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  const auto digits = [&](std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
  };
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test stands before the first direct index: 20 characters is the shortest form,
  // without a fraction, and makes positions up to 19 readable.
  if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
      !digits(8, 2, day) || text[10] != 'T' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
      text[16] != ':' || !digits(17, 2, second)) {
    return std::nullopt;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::uint64_t nanos = 0;
  if (text[at] == '.') {
    ++at;
    // The first fraction digit is worth 100000000 ns, so ".25" gives 200000000 + 50000000. After
    // nine digits the scale is 0 and further digits add nothing.
    std::uint64_t scale = 100000000;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += static_cast<std::uint64_t>(text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  const std::int64_t days = DaysFromCivil(year, month, day);
  const auto seconds = static_cast<std::uint64_t>(days) * 86400 + hour * 3600u + minute * 60u + second;
  return seconds * 1000000000u + nanos;
}

int ExportStoreOtlp(const std::string& path, std::optional<std::int64_t> runId, std::ostream& out, std::ostream& err) {
  try {
    StoreReader store(path);
    // Keyed by run id, so each run keeps its own encoder and line count even if lines of several
    // runs alternate.
    std::map<std::int64_t, RunEncoder> runs;
    if (runId) {
      const auto run = store.Run(*runId);
      if (!run) {
        err << "velmark-host: the store " << path << " has no run " << *runId << '\n';
        return 2;
      }
      runs.emplace(run->id, MakeRunEncoder(*run));
    } else {
      for (const auto& run : store.Runs()) runs.emplace(run.id, MakeRunEncoder(run));
    }
    store.ForEachLine(
        [&](const StoredLine& line) {
          auto found = runs.find(line.runId);
          if (found == runs.end()) throw StoreError("line " + std::to_string(line.seq) + " belongs to no run");
          RunEncoder& run = found->second;
          const std::int64_t number = ++run.lines;
          WriteLine(out, std::visit([&](const auto& output) { return run.encoder.Line(output, number, run.time); },
                                    line.output));
        },
        runId);
    errno = 0;
    // Buffered output may fail only here, so the stream is tested once more before 0 is answered.
    out.flush();
    if (!out) throw OutputFailed{errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()};
    return 0;
  } catch (const OutputFailed& failure) {
    err << "velmark-host: cannot write the OTLP export of " << path << " to standard output" << failure.reason << '\n';
    return 1;
  } catch (const StoreError& failure) {
    err << "velmark-host: " << failure.what() << '\n';
    return 2;
  }
}

}  // namespace velmark_host

// The exporter's configuration from the standard OTLP exporter variables.

#include "VelmarkOtlp/detail/Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VelmarkOtlp/Exporter.h"
#include "VelmarkTrace/Printable.h"

namespace velmark_otlp {

// Turns variable texts into an Options value, reporting what it cannot use as readable problems
// instead of failing. FromEnvironment passes getenv to FromVariables, which fills the logs and
// metrics settings, then the resource attributes and service name, then the outbox settings, all
// through one Lookup that carries the getter, its context and the problem list. A number or
// keyword that is not accepted leaves its field as it was, and reading goes on. HeaderProblem
// returns an empty string for a header that may be sent and a sentence otherwise; ReadHeaders
// drops headers by that answer. RedactUrl stands apart and masks parts of a URL.
std::string HeaderProblem(const std::string& name, const std::string& value) {
  // RFC 9110 token characters.
  static const char kTokenMarks[] = "!#$%&'*+-.^_`|~";
  // The '\0' test is needed because strchr also finds the terminator of kTokenMarks, so a NUL in a
  // name would otherwise count as a token character.
  const auto tokenChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr(kTokenMarks, c) != nullptr);
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), tokenChar)) {
    return "the header name \"" + VelmarkTrace::Printable(name) + "\" is not an HTTP token; the header is not sent";
  }
  // Horizontal tab is the one control character a value may hold.
  const auto control = [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20, so UTF-8
    // values would be refused without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  };
  if (std::any_of(value.begin(), value.end(), control)) {
    // The name can go in unescaped because it passed the token check above; the value itself is
    // left out of the message.
    return "the value of the header \"" + name +
           "\" holds a control character (CR, LF, NUL, ...); the header is not sent";
  }
  return {};
}

}  // namespace velmark_otlp

namespace VelmarkOtlp {
namespace {

// Strips spaces and tabs only, so a line break at either end stays in the text. A text of nothing
// but blanks gives an empty string.
std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// Percent-decoding, as the list variables are written; false for a broken
// escape.
bool PercentDecode(const std::string& text, std::string& out) {
  // After a false return, out holds whatever was decoded before the broken escape, so callers must
  // discard it.
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // Both characters must be consumed: "%2C" gives 0x2C, a comma, while "%4G" stops after the 4
    // and is refused.
    if (error != std::errc() || end != text.data() + i + 3) return false;
    out += static_cast<char>(value);
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return true;
}

// "key=value,key2=value2", values percent-encoded. False when an entry is
// not of that form; the other entries are kept.
bool ParseList(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
  std::size_t start = 0;
  bool whole = true;
  // A start equal to the size is still a valid, empty last entry, as after the comma in "a=1,".
  // The loop ends when start is set to size + 1.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string entry = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // Empty entries are skipped without counting as malformed, so "a=1,,b=2," is whole.
    if (entry.empty()) continue;
    // Splits at the first equals sign, so "k=a=b" gives the value "a=b". Trimming comes before
    // decoding, which keeps blanks written as %20.
    const std::size_t equals = entry.find('=');
    std::string key, value;
    if (equals == std::string::npos || equals == 0 || !PercentDecode(Trim(entry.substr(0, equals)), key) ||
        !PercentDecode(Trim(entry.substr(equals + 1)), value) || key.empty()) {
      whole = false;
      continue;
    }
    // Appends without looking for an equal key: duplicates stay, in the order written, and so does
    // whatever out held before the call.
    out.emplace_back(std::move(key), std::move(value));
  }
  return whole;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Join(const std::string& base, const char* path) {
  std::string out = base;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + path;
}

struct Lookup {
  const char* (*get)(const char*, void*);
  void* context;
  // May be null, in which case Problem discards what it is told.
  std::vector<std::string>* problems;

  // The per-signal variable when set, else the general one; null for neither.
  const char* Find(const char* signal, const char* setting, std::string& name) const {
    // LOGS and TIMEOUT try OTEL_EXPORTER_OTLP_LOGS_TIMEOUT, then OTEL_EXPORTER_OTLP_TIMEOUT. The
    // name is left at the last one tried, so a problem message names the variable the value came
    // from.
    name = std::string("OTEL_EXPORTER_OTLP_") + signal + "_" + setting;
    if (const char* value = get(name.c_str(), context)) return value;
    name = std::string("OTEL_EXPORTER_OTLP_") + setting;
    return get(name.c_str(), context);
  }
  // Each problem once: a general variable read for both signals is one
  // problem, not two.
  void Problem(const std::string& text) const {
    if (problems != nullptr && std::find(problems->begin(), problems->end(), text) == problems->end()) {
      problems->push_back(text);
    }
  }
};

// The headers of variable `name`, checked after percent-decoding: %0d%0a
// must not start a header of its own, nor %00 cut one.
void ReadHeaders(const Lookup& lookup, const std::string& name, const char* value, std::vector<Header>& headers) {
  // ParseList appends, so earlier headers must go first.
  headers.clear();
  if (!ParseList(value, headers)) lookup.Problem(name + ": an entry is not key=value and was left out");
  for (auto header = headers.begin(); header != headers.end();) {
    const std::string problem = velmark_otlp::HeaderProblem(header->first, header->second);
    if (problem.empty()) {
      ++header;
    } else {
      lookup.Problem(name + ": " + problem);
      // erase returns the element after the removed one, so only the branch that keeps a header
      // advances the iterator.
      header = headers.erase(header);
    }
  }
}

void ReadSignal(const Lookup& lookup, const char* signal, const char* path, SignalOptions& options) {
  std::string name;
  const std::string own = std::string("OTEL_EXPORTER_OTLP_") + signal + "_ENDPOINT";
  // The endpoint does not go through Find because the two variables are used differently: only the
  // general one gets the signal's path appended. An empty text counts as unset here.
  if (const char* value = lookup.get(own.c_str(), lookup.context); value != nullptr && *value != '\0') {
    options.endpoint = value;  // a per-signal endpoint is used as it is
  } else if (const char* base = lookup.get("OTEL_EXPORTER_OTLP_ENDPOINT", lookup.context);
             base != nullptr && *base != '\0') {
    options.endpoint = Join(base, path);
  } else {
    options.endpoint = Join("http://localhost:4318", path);
  }
  if (const char* value = lookup.Find(signal, "PROTOCOL", name)) {
    const std::string protocol = Trim(value);
    if (protocol == "http/protobuf") {
      options.protocol = Protocol::HttpProtobuf;
    } else if (protocol == "http/json") {
      options.protocol = Protocol::HttpJson;
    } else {
      lookup.Problem(name + ": \"" + protocol +
                     "\" is not supported (http/protobuf or http/json); using http/protobuf");
    }
  }
  if (const char* value = lookup.Find(signal, "HEADERS", name)) ReadHeaders(lookup, name, value, options.headers);
  if (const char* value = lookup.Find(signal, "TIMEOUT", name)) {
    const std::string text = Trim(value);
    long long milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    // The end check refuses trailing text such as "5s", where from_chars stops after the 5. A
    // number too large for long long sets the error code.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || milliseconds <= 0) {
      lookup.Problem(name + ": \"" + text + "\" is not a positive number of milliseconds; using 10000");
    } else {
      options.timeout = std::chrono::milliseconds(milliseconds);
    }
  }
  if (const char* value = lookup.Find(signal, "COMPRESSION", name)) {
    // Lowercased, so "GZIP" is accepted; the protocol above is compared as written.
    const std::string compression = Lower(Trim(value));
    if (compression == "gzip") {
      options.gzip = true;
    } else if (compression == "none" || compression.empty()) {
      options.gzip = false;
    } else {
      lookup.Problem(name + ": \"" + compression + "\" is not supported (gzip or none); sending uncompressed");
    }
  }
  if (const char* value = lookup.Find(signal, "CERTIFICATE", name)) options.certificateFile = value;
}

// A whole number of at least 1, within 64 bits.
bool PositiveNumber(const std::string& text, std::uint64_t& out) {
  // Parsing into an unsigned type refuses a minus sign, and 18446744073709551616, one past the
  // maximum, fails as out of range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && out > 0;
}

void ReadOutbox(const Lookup& lookup, Options& options) {
  if (const char* value = lookup.get("VELMARK_OTLP_OUTBOX", lookup.context)) options.outboxDirectory = value;
  if (const char* value = lookup.get("VELMARK_OTLP_OUTBOX_MAX_BYTES", lookup.context)) {
    const std::string text = Trim(value);
    std::uint64_t bytes = 0;
    if (PositiveNumber(text, bytes)) {
      options.outboxMaxBytes = bytes;
    } else {
      // The field has not been touched at this point, so the message shows the limit that stays in
      // force.
      lookup.Problem("VELMARK_OTLP_OUTBOX_MAX_BYTES: \"" + text + "\" is not a positive number of bytes; using " +
                     std::to_string(options.outboxMaxBytes));
    }
  }
  if (const char* value = lookup.get("VELMARK_OTLP_OUTBOX_MAX_AGE", lookup.context)) {
    const std::string text = Trim(value);
    std::uint64_t seconds = 0;
    // At most about 290 years, which still fits the clock in nanoseconds.
    if (PositiveNumber(text, seconds) && seconds <= (std::uint64_t{1} << 33)) {
      options.outboxMaxAge = std::chrono::seconds(static_cast<std::int64_t>(seconds));
    } else {
      lookup.Problem("VELMARK_OTLP_OUTBOX_MAX_AGE: \"" + text + "\" is not a positive number of seconds; using " +
                     std::to_string(options.outboxMaxAge.count()));
    }
  }
}

}  // namespace

// Replaces both endpoints, including ones read from per-signal variables.
void Options::SetEndpoint(const std::string& base) {
  logs.endpoint = Join(base, "/v1/logs");
  metrics.endpoint = Join(base, "/v1/metrics");
}

Options Options::FromVariables(const char* (*get)(const char* name, void* context), void* context,
                               std::vector<std::string>* problems) {
  const Lookup lookup{get, context, problems};
  Options options;
  ReadSignal(lookup, "LOGS", "/v1/logs", options.logs);
  ReadSignal(lookup, "METRICS", "/v1/metrics", options.metrics);
  if (const char* value = get("OTEL_RESOURCE_ATTRIBUTES", context)) {
    if (!ParseList(value, options.resourceAttributes)) {
      lookup.Problem("OTEL_RESOURCE_ATTRIBUTES: an entry is not key=value and was left out");
    }
    // The service name and version move to their own fields and leave the list, so neither is held
    // twice. When a key is repeated, the last value wins.
    for (auto it = options.resourceAttributes.begin(); it != options.resourceAttributes.end();) {
      if (it->first == "service.name") {
        options.serviceName = it->second;
        it = options.resourceAttributes.erase(it);
      } else if (it->first == "service.version") {
        options.serviceVersion = it->second;
        it = options.resourceAttributes.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Read after the attribute list so that it overrides a service.name found there. The text is
  // taken as it is, without percent-decoding.
  if (const char* value = get("OTEL_SERVICE_NAME", context); value != nullptr && *value != '\0') {
    options.serviceName = value;
  }
  ReadOutbox(lookup, options);
  return options;
}

Options Options::FromEnvironment(std::vector<std::string>* problems) {
  // The lambda captures nothing, so it converts to the plain function pointer FromVariables takes;
  // its context goes unused.
  return FromVariables([](const char* name, void*) -> const char* { return std::getenv(name); }, nullptr, problems);
}

std::string RedactUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t hostStart = scheme + 3;
  // The user information ends at the last @ before the path: a password may
  // hold a raw # or ?, which would otherwise end the authority early.
  const std::size_t pathStart = url.find('/', hostStart);
  const std::size_t authorityEnd = pathStart == std::string::npos ? url.size() : pathStart;
  const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  std::string out = url.substr(0, hostStart);
  std::size_t rest = hostStart;
  if (at != std::string::npos && at >= hostStart && at < authorityEnd) {
    out += "***@";
    rest = at + 1;
  }
  // A query (or a fragment) may carry a token.
  const std::size_t query = url.find_first_of("?#", rest);
  // The search for the query began at rest, so a # or ? inside the masked user information is not
  // taken for its start.
  if (query == std::string::npos) return out + url.substr(rest);
  return out + url.substr(rest, query - rest) + url[query] + "***";
}

}  // namespace VelmarkOtlp

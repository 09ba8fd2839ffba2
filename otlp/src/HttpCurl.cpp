// The HTTP client on Linux: libcurl, one handle (and its connections) per
// transport, used from the exporter's thread only. TLS verification of the
// certificate and the host name is libcurl's default and stays on.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

#include "VelmarkOtlp/Exporter.h"

namespace VelmarkOtlp {
namespace {

// Posts HTTP requests through libcurl and reports the outcome as an HttpResponse.
// MakeHttpTransport checks that a configured CA file opens, then builds a CurlTransport holding
// one easy handle. Each Send sets the handle up afresh and blocks in curl_easy_perform, during
// which libcurl calls Body, Header and Progress; the first two fill the response on Send's stack.
// EndBy stores a deadline that Progress reads to cut a transfer short.
std::once_flag curlStarted;

// Matches the name without regard to case and trims the value; on false, value is left untouched.
// For "Retry-After: 120\r\n" the colon is at 11, begin moves from 12 to 13, end drops from 18 to
// 16, and value becomes "120".
bool HeaderNamed(const std::string& line, const char* name, std::string& value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  const std::string key = line.substr(0, colon);
  std::string wanted = name;
  if (key.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(wanted[i]))) {
      return false;
    }
  }
  std::size_t begin = colon + 1, end = line.size();
  while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
  while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ')) --end;
  value = line.substr(begin, end - begin);
  return true;
}

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(std::string certificateFile) : certificateFile_(std::move(certificateFile)) {
    std::call_once(curlStarted, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A null handle is not reported here; Send checks for it and returns an error response.
    curl_ = curl_easy_init();
  }
  ~CurlTransport() override {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }

  // The deadline is an atomic tick count, so it can be set while Send is blocked on another
  // thread. It stays in force for later sends too.
  void EndBy(std::chrono::steady_clock::time_point deadline) override { endBy_ = deadline.time_since_epoch().count(); }

  HttpResponse Send(const HttpRequest& request, std::chrono::milliseconds timeout) override {
    HttpResponse response;
    if (curl_ == nullptr) {
      response.error = "libcurl could not start";
      return response;
    }
    // Clears the options of the previous send but keeps open connections, so the next request can
    // reuse them.
    curl_easy_reset(curl_);
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) {
      headers = curl_slist_append(headers, (header.first + ": " + header.second).c_str());
    }
    // A header with no value removes the one libcurl would add itself, so a larger body is not
    // held back waiting for a 100 Continue.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so request must outlive the transfer. The explicit size
    // below lets the body contain zero bytes.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    // Zero would mean no timeout to libcurl, so a spent budget becomes 1 ms.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() > 0 ? timeout.count() : 1));
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!certificateFile_.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, certificateFile_.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlTransport::Body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CurlTransport::Header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &response);
    // Progress is not called unless this is switched off.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &CurlTransport::Progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    const CURLcode result = curl_easy_perform(curl_);
    // The list had to live until the transfer ended; libcurl only borrows it.
    curl_slist_free_all(headers);
    if (result != CURLE_OK) {
      // Status 0 marks a failed transfer, and a partly received body is dropped.
      response.status = 0;
      response.body.clear();
      response.error = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(result));
      if (result == CURLE_ABORTED_BY_CALLBACK) response.error = "the shutdown deadline passed";
      // A certificate that does not verify will not verify on the next try.
      response.retryable = result != CURLE_PEER_FAILED_VERIFICATION && result != CURLE_SSL_CACERT_BADFILE &&
                           result != CURLE_SSL_CERTPROBLEM && result != CURLE_UNSUPPORTED_PROTOCOL &&
                           result != CURLE_URL_MALFORMAT;
      return response;
    }
    // HTTP errors such as 503 also arrive here, since the transfer itself succeeded.
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  // Non-zero ends the transfer: once the shutdown deadline has passed.
  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transport = static_cast<CurlTransport*>(user);
    const auto endBy = transport->endBy_.load();
    return endBy != kNoDeadline && std::chrono::steady_clock::now().time_since_epoch().count() >= endBy ? 1 : 0;
  }
  static std::size_t Body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* response = static_cast<HttpResponse*>(user);
    // A response body is small; one that is not is cut, not kept whole.
    constexpr std::size_t kLimit = 1 << 20;
    const std::size_t bytes = size * count;
    if (response->body.size() < kLimit) response->body.append(data, std::min(bytes, kLimit - response->body.size()));
    // Claims the whole chunk even when it was cut, because a smaller count makes libcurl fail the
    // transfer.
    return bytes;
  }
  static std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* response = static_cast<HttpResponse*>(user);
    const std::string line(data, size * count);
    // libcurl passes one header line per call, the status line included.
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a 100 Continue, say): forget the previous one's.
      response->retryAfter.clear();
      response->contentType.clear();
    }
    std::string value;
    if (HeaderNamed(line, "Retry-After", value)) response->retryAfter = value;
    if (HeaderNamed(line, "Content-Type", value)) response->contentType = value;
    return size * count;
  }

  static constexpr std::chrono::steady_clock::rep kNoDeadline =
      std::numeric_limits<std::chrono::steady_clock::rep>::max();
  std::string certificateFile_;
  CURL* curl_ = nullptr;
  std::atomic<std::chrono::steady_clock::rep> endBy_{kNoDeadline};
};

}  // namespace

std::shared_ptr<Transport> MakeHttpTransport(const SignalOptions& signal, std::string& error) {
  // Opening the file now reports a bad path once, before any send. An empty path keeps libcurl's
  // default CA store.
  if (!signal.certificateFile.empty()) {
    if (FILE* file = std::fopen(signal.certificateFile.c_str(), "rb")) {
      std::fclose(file);
    } else {
      error = "cannot read the CA certificate file " + signal.certificateFile;
      return nullptr;
    }
  }
  return std::make_shared<CurlTransport>(signal.certificateFile);
}

}  // namespace VelmarkOtlp

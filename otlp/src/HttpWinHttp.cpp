// The HTTP client on Windows: WinHTTP, one session per transport, used from
// the exporter's thread only. For https:// WinHTTP verifies the certificate
// against the Windows certificate store and the host name; nothing here turns
// that off.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <string>

#include "VelmarkOtlp/Exporter.h"

namespace VelmarkOtlp {
namespace {

// Converts in two passes: the first call, with no output buffer, returns the length, and the
// second fills a string of just that size. The input size is passed explicitly, so no terminator
// is counted. Empty text returns early because MultiByteToWideChar treats a size of 0 as an error.
// A failed conversion also gives an empty string, so callers can't tell the two apart.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
  return out;
}

// The reverse of Wide, with the same two passes. The last two arguments must stay null, since
// WideCharToMultiByte rejects them for CP_UTF8.
std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length, nullptr, nullptr);
  return out;
}

// Closes a WinHTTP handle when it leaves scope.
struct Handle {
  // Null means nothing to close. Keep one Handle per open handle and don't copy it: the copy would
  // close the same handle a second time.
  HINTERNET handle = nullptr;
  ~Handle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

// `step` is a plain pointer, so in calls that pass GetLastError() as the second argument nothing
// allocates between the failing call and the reading of its code.
std::string SystemError(const char* step, DWORD code) {
  return std::string(step) + " failed (WinHTTP error " + std::to_string(code) + ")";
}

// Asks for the size first: that call is expected to fail with ERROR_INSUFFICIENT_BUFFER and to
// store the bytes needed. A missing header fails with another code and gives an empty string.
std::string QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::string();
  // Sizes are in bytes, not characters. For the value "120" the first call reports 8 bytes (three
  // 2-byte characters and the terminator); the second sets size to 6, without the terminator, and
  // the resize below leaves 3 characters.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, &value[0], &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::string();
  }
  value.resize(size / sizeof(wchar_t));
  return Narrow(value);
}

class WinHttpTransport final : public Transport {
 public:
  // A failed open does not throw; the null handle stays and each Send reports it. The last
  // argument, 0, makes the session synchronous, which Send relies on when it calls WinHTTP step by
  // step.
  WinHttpTransport() {
    session_.handle = WinHttpOpen(L"velmark-otlp", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  }

  // Does one POST and reads the answer. Failures come back in response.error, not as exceptions,
  // and response.status is assigned only at the very end, so a failed exchange leaves it at its
  // initial value.
  HttpResponse Send(const HttpRequest& request, std::chrono::milliseconds timeout) override {
    HttpResponse response;
    if (session_.handle == nullptr) {
      response.error = SystemError("WinHttpOpen", GetLastError());
      return response;
    }
    const std::wstring url = Wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer makes WinHttpCrackUrl point into `url` instead of
    // copying. Those parts are not null-terminated, so they must be read with their lengths and
    // while `url` is alive.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      response.error = "the endpoint is not an http:// or https:// URL";
      // The same URL would fail the same way again, so a retry is pointless.
      response.retryable = false;
      return response;
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && parts.nScheme != INTERNET_SCHEME_HTTP) {
      response.error = "the endpoint is not an http:// or https:// URL";
      response.retryable = false;
      return response;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // WinHTTP takes 0 as no timeout at all, so the wait is at least 1 ms; the upper bound keeps it
    // within an int.
    const int wait = static_cast<int>(std::max<long long>(1, std::min<long long>(timeout.count(), 0x7fffffff)));
    // The wait applies separately to resolving, connecting, sending and receiving, so a Send can
    // take longer than `timeout` in total. It must be set before the handles below are created,
    // because they inherit it from the session.
    WinHttpSetTimeouts(session_.handle, wait, wait, wait, wait);
    Handle connection{WinHttpConnect(session_.handle, host.c_str(), parts.nPort, 0)};
    if (connection.handle == nullptr) {
      response.error = SystemError("WinHttpConnect", GetLastError());
      return response;
    }
    // Declared after `connection`, so it is destroyed first and the request closes before its
    // connection.
    Handle exchange{WinHttpOpenRequest(connection.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)};
    if (exchange.handle == nullptr) {
      response.error = SystemError("WinHttpOpenRequest", GetLastError());
      return response;
    }
    std::wstring headers;
    for (const auto& header : request.headers) headers += Wide(header.first + ": " + header.second) + L"\r\n";
    // The whole body goes out with this call, so its size is given both as the data length and as
    // the total. A header length of -1 lets WinHTTP measure the null-terminated text.
    // WinHttpReceiveResponse runs only if the send succeeded.
    if (!WinHttpSendRequest(exchange.handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<char*>(request.body.data()),
                            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0) ||
        !WinHttpReceiveResponse(exchange.handle, nullptr)) {
      // Read first, since building the message could change the thread's last error.
      const DWORD code = GetLastError();
      response.error = SystemError("sending the request", code);
      // Certificate failures last until someone changes the setup, so they are final; other
      // failures, such as a timeout, may be retried.
      response.retryable = code != ERROR_WINHTTP_SECURE_FAILURE && code != ERROR_WINHTTP_SECURE_INVALID_CA &&
                           code != ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
      if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
          code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID) {
        response.error = "the receiver's certificate did not verify (WinHTTP error " + std::to_string(code) + ")";
      }
      return response;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(exchange.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      response.error = SystemError("reading the status", GetLastError());
      return response;
    }
    response.retryAfter = QueryHeader(exchange.handle, WINHTTP_QUERY_RETRY_AFTER);
    response.contentType = QueryHeader(exchange.handle, WINHTTP_QUERY_CONTENT_TYPE);
    constexpr std::size_t kLimit = 1 << 20;
    for (;;) {
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(exchange.handle, &available) || available == 0) break;
      std::string chunk(available, '\0');
      DWORD read = 0;
      if (!WinHttpReadData(exchange.handle, &chunk[0], available, &read) || read == 0) break;
      // The limit is tested before appending, so the body can pass 1 MiB by the last chunk added.
      // After that the loop goes on reading and drops the data.
      if (response.body.size() < kLimit) response.body.append(chunk.data(), std::min<std::size_t>(read, kLimit));
    }
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  // Kept for the transport's whole life; the connection and request handles are locals of Send and
  // close before it.
  Handle session_;
};

}  // namespace

// Returns null and sets `error` only for a certificate file; otherwise `error` is left alone. A
// session that could not be opened shows up in the first Send, not here.
std::shared_ptr<Transport> MakeHttpTransport(const SignalOptions& signal, std::string& error) {
  if (!signal.certificateFile.empty()) {
    // WinHTTP verifies against the Windows certificate store only; a CA given
    // as a file would need the verification turned off and redone by hand,
    // after the request (and its headers) had already gone out.
    error =
        "a CA certificate file is not supported by the Windows HTTP client: add the CA to the Windows certificate "
        "store instead";
    return nullptr;
  }
  return std::make_shared<WinHttpTransport>();
}

}  // namespace VelmarkOtlp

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

// Where a request goes: the parts of its URL WinHTTP asks for.
struct Target {
  std::wstring host;
  std::wstring path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

// False with `response` saying why when `url` is no http:// or https:// URL.
bool TargetOf(const std::string& url, Target& target, HttpResponse& response) {
  const std::wstring wide = Wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)) {
    response.error = "the endpoint is not an http:// or https:// URL";
    response.retryable = false;
    return false;
  }
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  target.port = parts.nPort;
  return true;
}

// Sends the request and waits for the answer's headers; false with
// `response` saying why (a certificate that does not verify is not worth
// another attempt).
bool Exchange(HINTERNET exchange, const HttpRequest& request, HttpResponse& response) {
  std::wstring headers;
  for (const auto& header : request.headers) headers += Wide(header.first + ": " + header.second) + L"\r\n";
  if (WinHttpSendRequest(exchange, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                         headers.empty() ? 0 : static_cast<DWORD>(-1L), const_cast<char*>(request.body.data()),
                         static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0) &&
      WinHttpReceiveResponse(exchange, nullptr)) {
    return true;
  }
  const DWORD code = GetLastError();
  const bool certificate = code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
                           code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
  response.retryable = !certificate;
  response.error = certificate
                       ? "the receiver's certificate did not verify (WinHTTP error " + std::to_string(code) + ")"
                       : SystemError("sending the request", code);
  return false;
}

// The answer's status, the headers the exporter reads, and its body (a small
// one; a larger one is cut, not kept whole).
void ReadAnswer(HINTERNET exchange, HttpResponse& response) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(exchange, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    response.error = SystemError("reading the status", GetLastError());
    return;
  }
  response.retryAfter = QueryHeader(exchange, WINHTTP_QUERY_RETRY_AFTER);
  response.contentType = QueryHeader(exchange, WINHTTP_QUERY_CONTENT_TYPE);
  constexpr std::size_t kLimit = 1 << 20;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(exchange, &available) || available == 0) break;
    std::string chunk(available, '\0');
    DWORD read = 0;
    if (!WinHttpReadData(exchange, &chunk[0], available, &read) || read == 0) break;
    if (response.body.size() < kLimit) {
      response.body.append(chunk.data(), std::min<std::size_t>(read, kLimit - response.body.size()));
    }
  }
  response.status = static_cast<int>(status);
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

  HttpResponse Send(const HttpRequest& request, std::chrono::milliseconds timeout) override {
    HttpResponse response;
    if (session_.handle == nullptr) {
      response.error = SystemError("WinHttpOpen", GetLastError());
      return response;
    }
    Target target;
    if (!TargetOf(request.url, target, response)) return response;
    const int wait = static_cast<int>(std::max<long long>(1, std::min<long long>(timeout.count(), 0x7fffffff)));
    WinHttpSetTimeouts(session_.handle, wait, wait, wait, wait);
    Handle connection{WinHttpConnect(session_.handle, target.host.c_str(), target.port, 0)};
    if (connection.handle == nullptr) {
      response.error = SystemError("WinHttpConnect", GetLastError());
      return response;
    }
    Handle exchange{WinHttpOpenRequest(connection.handle, L"POST", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0)};
    if (exchange.handle == nullptr) {
      response.error = SystemError("WinHttpOpenRequest", GetLastError());
      return response;
    }
    if (Exchange(exchange.handle, request, response)) ReadAnswer(exchange.handle, response);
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

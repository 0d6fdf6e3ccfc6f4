/*
 * Streams the body of an HTTPS GET to a callback in pieces of up to 1 MiB, so the whole file is
 * never held in memory here. The session's timeouts and redirect rules are set before the
 * connection and request are opened from it. The sink sees nothing until a 2xx status has arrived.
 * A later read failure throws after part of the body may have been delivered, so the caller must
 * be ready to discard it.
 */
#include "platform/http_download.h"

#include <stdexcept>
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp_support.h"

namespace tarnbeck::platform {
namespace {

constexpr DWORD piece_size = 1 << 20;

// Call this directly after the failed WinHTTP call, while GetLastError still holds its code.
[[noreturn]] void fail(const std::string& url) {
  throw std::runtime_error("Could not download " + url + ": " + winhttp_error_text(GetLastError()));
}

DWORD milliseconds(std::chrono::seconds value) { return static_cast<DWORD>(value.count() * 1000); }

void set_option(HINTERNET handle, DWORD option, DWORD value, const std::string& url) {
  if (!WinHttpSetOption(handle, option, &value, sizeof value)) fail(url);
}

}  // namespace

// WinHTTP checks certificates against the Windows certificate store only.
bool honours_ca_file() { return false; }

void http_download(const std::string& url, const DownloadOptions& options, const BodySink& sink) {
  if (!is_https_url(url)) throw std::runtime_error("Only HTTPS addresses can be downloaded: " + url);
  std::wstring wide_url = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // As the pointers are null, -1 makes WinHttpCrackUrl point into wide_url rather than copy;
  // wide_url must stay unchanged while parts is used.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) fail(url);
  // Checked again on the parsed result, because the host and port used below come from that parse.
  if (parts.nScheme != INTERNET_SCHEME_HTTPS)
    throw std::runtime_error("Only HTTPS addresses can be downloaded: " + url);
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  InternetHandle session{WinHttpOpen(widen(options.user_agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.handle)  // systems before Windows 8.1 know only the configured proxy
    session.handle = WinHttpOpen(widen(options.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.handle) fail(url);
  int wait = static_cast<int>(milliseconds(options.connect_timeout));
  int read_wait = static_cast<int>(milliseconds(options.read_timeout));
  // Resolving and connecting share one limit, sending and receiving the other. There is no limit
  // on the whole transfer, so a large file may take as long as it needs while data keeps coming.
  if (!WinHttpSetTimeouts(session.handle, wait, wait, read_wait, read_wait)) fail(url);
  // The wait for the response headers has an option of its own, apart from the receive timeout
  // above.
  set_option(session.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, milliseconds(options.read_timeout), url);
  // Redirects are followed, but not from HTTPS to HTTP, so the scheme check above also holds for
  // the address finally reached.
  set_option(session.handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP,
             url);
  set_option(session.handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, static_cast<DWORD>(options.max_redirects),
             url);

  InternetHandle connection{WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0)};
  if (!connection.handle) fail(url);
  // No security flags are relaxed: the certificate chain and the host name are checked.
  InternetHandle request{WinHttpOpenRequest(connection.handle, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
  if (!request.handle) fail(url);
  if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.handle, nullptr))
    fail(url);

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
    fail(url);
  // Followed redirects are already behind us here. 200 and 206 pass, while 304 and 404 throw
  // before any of the body is read.
  if (status < 200 || status > 299)
    throw std::runtime_error("Could not download " + url + ": the server answered with HTTP status " +
                             std::to_string(status));

  std::vector<char> piece(piece_size);
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request.handle, piece.data(), piece_size, &got)) fail(url);
    // A successful read of zero bytes marks the end of the response.
    if (got == 0) return;
    // The next read overwrites piece, so the sink must use or copy the bytes before it returns.
    sink(piece.data(), got);
  }
}

}  // namespace tarnbeck::platform

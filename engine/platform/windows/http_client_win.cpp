/*
 * Sends one POST through WinHTTP and returns the status with a body of limited length. The URL is
 * split first, then session, connection and request are opened, each from the one before. Failures
 * until the response arrives raise HttpConnectionError, while later ones raise std::runtime_error.
 * An HTTP error status is not a failure here; the caller gets it in the answer.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp_support.h"

namespace tarnbeck::platform {
namespace {

// Both helpers read GetLastError, so they must directly follow the call that failed.
[[noreturn]] void fail_connection() { throw HttpConnectionError(winhttp_error_text(GetLastError())); }
[[noreturn]] void fail_transfer() { throw std::runtime_error(winhttp_error_text(GetLastError())); }

void set_option(HINTERNET handle, DWORD option, DWORD value) {
  if (!WinHttpSetOption(handle, option, &value, sizeof value)) fail_connection();
}

}  // namespace

HttpPostAnswer http_post(const HttpPostRequest& request) {
  std::wstring wide_url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for pointers into wide_url instead of copies, so
  // wide_url must outlive parts.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) fail_connection();
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)
    throw HttpConnectionError("only http and https addresses can be reached");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  std::wstring agent = widen(request.user_agent);
  InternetHandle session{WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.handle)  // systems before Windows 8.1 know only the configured proxy
    session.handle = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.handle) fail_connection();
  // WinHTTP counts in milliseconds, so 30 becomes 30000. The wait applies separately to resolving,
  // connecting, sending and receiving, and does not bound their sum.
  const int wait = static_cast<int>(request.timeout.count() * 1000);
  if (!WinHttpSetTimeouts(session.handle, wait, wait, wait, wait)) fail_connection();
  // A redirect is handed back as a 3xx status, so the body and headers are not sent on to another
  // address.
  set_option(session.handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);

  InternetHandle connection{WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0)};
  if (!connection.handle) fail_connection();
  DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  // No security flags are relaxed: the certificate chain and the host name are checked.
  InternetHandle exchange{WinHttpOpenRequest(connection.handle, L"POST", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure)};
  if (!exchange.handle) fail_connection();
  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  auto started = std::chrono::steady_clock::now();
  if (!WinHttpSendRequest(exchange.handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                          const_cast<char*>(request.body.data()), static_cast<DWORD>(request.body.size()),
                          static_cast<DWORD>(request.body.size()), 0) ||
      !WinHttpReceiveResponse(exchange.handle, nullptr))
    fail_connection();

  HttpPostAnswer answer;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(exchange.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
    fail_transfer();
  answer.status = static_cast<int>(status);

  // A server that trickles bytes would satisfy the receive timeout on each read, so the whole
  // exchange gets a limit too: 60 seconds for a timeout of 30. It is checked between reads, so the
  // last read can run past it.
  const auto deadline = started + 2 * request.timeout;
  std::vector<char> piece(64 * 1024);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      // fail_transfer builds its message from the last error, which no failed call has set here.
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      fail_transfer();
    }
    DWORD got = 0;
    if (!WinHttpReadData(exchange.handle, piece.data(), static_cast<DWORD>(piece.size()), &got)) fail_transfer();
    if (got == 0) return answer;
    // The body never exceeds the limit, so this cannot wrap. With a limit of 100000 and 65536
    // bytes held, room is 34464; a piece of 40000 is shortened to that and the answer marked as
    // cut. A body that exactly fills the limit is not marked.
    std::size_t room = request.answer_limit - answer.body.size();
    answer.body.append(piece.data(), std::min<std::size_t>(got, room));
    if (got > room) {
      answer.cut = true;
      return answer;
    }
  }
}

}  // namespace tarnbeck::platform

#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnbeck::platform {

// One POST to a web service over HTTP or HTTPS. Redirects are not followed: a 3xx answer comes
// back as it is, so the request's headers never travel to another address. HTTPS checks the
// server's certificate and host name against the system's authorities.
struct HttpPostRequest {
  std::string url;
  std::string user_agent;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the connection and every wait for data, and the whole call (once more at most).
  std::chrono::seconds timeout{15};
  // The most bytes of the answer's body kept; the transfer ends once more have arrived.
  std::size_t answer_limit = 2 * 1024 * 1024;
};

struct HttpPostAnswer {
  int status = 0;
  std::string body;  // at most answer_limit bytes
  bool cut = false;  // the body was longer than answer_limit
};

// The request did not get an answer's head back: the name did not resolve, the connection was
// refused or timed out, the TLS handshake or certificate check failed, or the server closed or
// went quiet before its status line. The message is the HTTP client's reason.
class HttpConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends the request and returns the answer whatever its status. A failure after the answer's
// head arrived (a time-out or reset while the body is read) fails with a std::runtime_error
// carrying the HTTP client's reason.
HttpPostAnswer http_post(const HttpPostRequest& request);

}  // namespace tarnbeck::platform

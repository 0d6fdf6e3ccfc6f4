#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tarnbeck {

// "Tue, 15 Dec 2026 12:00:00 GMT"
std::string http_date(std::time_t when);

// The date of this second; formatted once a second on each thread.
const std::string& current_http_date();

// What the head of an answer with a body says besides the server's name.
struct AnswerHead {
  int status = 200;
  std::string_view reason;
  std::string_view date;
  std::string_view content_type;
  std::uint64_t content_length = 0;
};

// The head of an answer with a body, uncached: "HTTP/1.0 200 OK", Server, Date, Content-Type,
// Content-Length and Cache-Control, in that order.
std::string answer_head(const AnswerHead& head);

// The short HTML page of an error answer, the message HTML-escaped.
std::string error_page(int status, const std::string& message);

// The request line as logged: the value of every "token" query parameter masked.
std::string loggable_request_line(const std::string& method, const std::string& target, unsigned version);

}  // namespace tarnbeck

#pragma once

#include <ctime>
#include <string>

namespace tarnbeck {

// "Tue, 15 Dec 2026 12:00:00 GMT"
std::string http_date(std::time_t when);

// The short HTML page of an error answer, the message HTML-escaped.
std::string error_page(int status, const std::string& message);

// The request line as logged: the value of every "token" query parameter masked.
std::string loggable_request_line(const std::string& method, const std::string& target, unsigned version);

}  // namespace tarnbeck

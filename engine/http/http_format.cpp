/*
 * Builds the text parts of HTTP answers and of the request log: dates, answer heads, error pages
 * and request lines with masked tokens. The functions work on their arguments alone, except
 * current_http_date, which reads the clock and keeps its last result per thread. Its text is in
 * the form that the date field of AnswerHead takes.
 */
#include "http/http_format.h"

#include <cstdio>
#include <string_view>

#include "base/text.h"
#include "base/version.h"
#include "http/url.h"

namespace tarnbeck {
namespace {

// Names are compared decoded, as the token check reads the query: "tok%65n=..." is a token too.
std::string masked_query(std::string_view query) {
  // Goes through the query piece by piece and copies all but the token values: "a=1&token=x&b"
  // becomes "a=1&token=***&b". A piece without "=" has no value to mask and stays as it is.
  std::string masked;
  for (;;) {
    std::size_t end = query.find('&');
    std::string_view piece = query.substr(0, end);
    std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && percent_decode(piece.substr(0, equals), true) == "token") {
      // The name is copied as it was sent, so "tok%65n=x" is logged as "tok%65n=***".
      masked.append(piece.substr(0, equals + 1));
      masked += "***";
    } else {
      masked.append(piece);
    }
    if (end == std::string_view::npos) return masked;
    masked += '&';
    query.remove_prefix(end + 1);
  }
}

}  // namespace

std::string http_date(std::time_t when) {
  // The table starts with Thursday because day 0, 1970-01-01, was one.
  static const char* const days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long seconds = static_cast<long long>(when);
  long long day_count = seconds / 86400;
  long long second_of_day = seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  long long z = day_count + 719468;
  // An era is 400 years, or 146097 days, counted from 1 March of year 0. For 15 Dec 2026,
  // day_count is 20802, z is 740270, era is 5 and doe is 9785, which gives yoe 26 and doy 289.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  // Years start in March here, so the leap day comes last. With doy 289, mp is 9, the day 15 and
  // the month 12. January and February have mp 10 and 11 and belong to the next civil year, hence
  // the 1 added below.
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02lld %s %lld %02lld:%02lld:%02lld GMT", days[day_count % 7], day,
                months[month - 1], year, second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  return text;
}

const std::string& current_http_date() {
  // The start value of -1 makes the first call on a thread format the date. The returned reference
  // is to this thread's own string, whose text a later call may replace.
  thread_local std::time_t shown = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    text = http_date(now);
    shown = now;
  }
  return text;
}

std::string answer_head(const AnswerHead& head) {
  static const std::string server = std::string("Server: ") + PRODUCT_TOKEN + "\r\nDate: ";
  std::string text;
  text.reserve(192 + head.reason.size() + head.content_type.size());
  text += "HTTP/1.0 ";
  text += std::to_string(head.status);
  text += ' ';
  text += head.reason;
  text += "\r\n";
  text += server;
  text += head.date;
  text += "\r\nContent-Type: ";
  text += head.content_type;
  text += "\r\nContent-Length: ";
  text += std::to_string(head.content_length);
  // The empty line at the end closes the head; the body must follow directly.
  text += "\r\nCache-Control: no-store\r\n\r\n";
  return text;
}

// The page adds the full stop, so the message is passed without one.
std::string error_page(int status, const std::string& message) {
  std::string code = std::to_string(status);
  return "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
         "        <title>Error response</title>\n    </head>\n    <body>\n        <h1>Error response</h1>\n"
         "        <p>Error code: " +
         code + "</p>\n        <p>Message: " + html_escape(message) +
         ".</p>\n"
         "    </body>\n</html>\n";
}

std::string loggable_request_line(const std::string& method, const std::string& target, unsigned version) {
  std::size_t query = target.find('?');
  std::string masked = target.substr(0, query);
  if (query != std::string::npos) {
    masked += '?';
    masked += masked_query(std::string_view(target).substr(query + 1));
  }
  // The version is ten times the major number plus the minor: 11 is written as HTTP/1.1.
  return method + " " + masked + " HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

}  // namespace tarnbeck

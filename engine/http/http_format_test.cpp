/*
 * Checks the text written for clients and for the log: dates, the fixed answer head, the HTML
 * error page and the logged request line. The tests call the formatting functions directly, so no
 * server or socket is involved.
 */
#include "http/http_format.h"

#include <gtest/gtest.h>

#include "base/version.h"

namespace tarnbeck {
namespace {

TEST(HttpFormat, DatesInImfFixdate) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(http_date(1797336000), "Tue, 15 Dec 2026 12:00:00 GMT");
}

TEST(HttpFormat, AnswerHeadsCarryTheFieldsInOrder) {
  EXPECT_EQ(answer_head({200, "OK", "Tue, 15 Dec 2026 12:00:00 GMT", "application/octet-stream", 1048576}),
            std::string("HTTP/1.0 200 OK\r\nServer: Tarnbeck/") + VERSION +
                "\r\nDate: Tue, 15 Dec 2026 12:00:00 GMT\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: 1048576\r\nCache-Control: no-store\r\n\r\n");
  // 31 characters cover the status line with its line end (23) and "Server: " (8), and stop before
  // the version.
  EXPECT_EQ(answer_head({202, "Accepted", "d", "application/json", 0}).substr(0, 31),
            "HTTP/1.0 202 Accepted\r\nServer: ");
  // The second may change between the calls, so the clock is read before and after, and a match
  // with either passes.
  const std::time_t before = std::time(nullptr);
  const std::string now = current_http_date();
  EXPECT_TRUE(now == http_date(before) || now == http_date(std::time(nullptr))) << now;
}

TEST(HttpFormat, ErrorPageEscapesTheMessage) {
  std::string page = error_page(404, "<b>\"x\" & 'y'</b>");
  EXPECT_NE(page.find("404"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&quot;x&quot; &amp; &#x27;y&#x27;&lt;/b&gt;"), std::string::npos);
}

TEST(HttpFormat, RequestLinesHideTokens) {
  struct Case {
    const char* target;
    const char* logged;
  };
  // A value is masked when the whole decoded name is token and an equals sign follows, even if the
  // value is empty; the name keeps its spelling.
  const Case cases[] = {
      {"/api/deployments?token=abc", "/api/deployments?token=***"},
      {"/a?x=1&token=abc&y=2", "/a?x=1&token=***&y=2"},
      {"/a?token=abc&token=def", "/a?token=***&token=***"},
      {"/a?token=", "/a?token=***"},
      {"/a?mytoken=abc&token", "/a?mytoken=abc&token"},
      {"/a&token=abc", "/a&token=abc"},  // no query: the text is part of the path
      // The token check decodes names, so encoded spellings of "token" are tokens as well.
      {"/api/deployments?tok%65n=abc", "/api/deployments?tok%65n=***"},
      {"/a?x=2&%74%6F%6B%65%6E=abc", "/a?x=2&%74%6F%6B%65%6E=***"},
      {"/a?token+=abc", "/a?token+=abc"},
  };
  // The version is major times ten plus minor: 10 gives HTTP/1.0 and 11 gives HTTP/1.1.
  for (const auto& c : cases)
    EXPECT_EQ(loggable_request_line("GET", c.target, 10), std::string("GET ") + c.logged + " HTTP/1.0") << c.target;
  EXPECT_EQ(loggable_request_line("HEAD", "/?token=abc", 11), "HEAD /?token=*** HTTP/1.1");
}

}  // namespace
}  // namespace tarnbeck

#include "http/http_format.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

TEST(HttpFormat, DatesInImfFixdate) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(http_date(1797336000), "Tue, 15 Dec 2026 12:00:00 GMT");
}

TEST(HttpFormat, ErrorPageEscapesTheMessage) {
  std::string page = error_page(404, "<b>\"x\" & 'y'</b>");
  EXPECT_NE(page.find("404"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&quot;x&quot; &amp; &#x27;y&#x27;&lt;/b&gt;"), std::string::npos);
}

TEST(HttpFormat, RequestLinesHideTokens) {
  EXPECT_EQ(loggable_request_line("GET", "/api/deployments?token=abc", 11), "GET /api/deployments?token=*** HTTP/1.1");
  EXPECT_EQ(loggable_request_line("GET", "/a?x=1&token=abc&y=2", 10), "GET /a?x=1&token=***&y=2 HTTP/1.0");
  EXPECT_EQ(loggable_request_line("GET", "/a?mytoken=abc", 10), "GET /a?mytoken=abc HTTP/1.0");
}

}  // namespace
}  // namespace tarnbeck

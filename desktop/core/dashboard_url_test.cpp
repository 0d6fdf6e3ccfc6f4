/*
 * Tests the choice of dashboard address from end to end with real files in a test folder. A table
 * covers the configuration, both logs, the probe and the loopback fallback; two further tests
 * check that a configured address leaves the probe uncalled and that a long log is searched to its
 * end.
 */
#include "core/dashboard_url.h"

#include <gtest/gtest.h>

#include "core/test_folder.h"

namespace tarnbeck::desktop {
namespace {

// A usable logged address; its port 8080 differs from the 9090 of some cases, which shows that the
// configured port is the one used.
const std::string engine_line_10 =
    "2025-03-01 14:05:09,123 [INFO] Dashboard and HTTP boot server: http://10.0.0.5:8080/\n";
// An address that must be skipped. Placed after the usable line, it shows that the search keeps
// the last usable match and not simply the last match.
const std::string engine_line_any =
    "2025-03-01 14:06:09,123 [INFO] Dashboard and HTTP boot server: http://0.0.0.0:8080/\n";

// One row: the files to create, the probe's answer and the URL expected from them.
struct Case {
  const char* what;
  const char* config;       // nullptr: no config.json
  std::string engine_log;   // empty: no file
  std::string console_log;  // empty: no file
  // The address the probe returns; "" stands for no route.
  const char* probe;
  const char* url;
};

TEST(DashboardUrl, ResolvesFromConfigLogsProbeAndLoopback) {
  const Case cases[] = {
      {"fixed address", R"({"server_ip": "192.168.1.20", "http_port": 9090})", engine_line_10, "", "10.1.1.1",
       "http://192.168.1.20:9090/"},
      {"fixed address is not trimmed", R"({"server_ip": " 10.0.0.9 "})", "", "", "", "http:// 10.0.0.9 :8080/"},
      {"auto takes the last usable logged address", R"({"server_ip": "auto", "http_port": 8080})",
       engine_line_10 + engine_line_any, "", "10.1.1.1", "http://10.0.0.5:8080/"},
      {"Auto in any case", R"({"server_ip": "AuTo"})", engine_line_10, "", "", "http://10.0.0.5:8080/"},
      {"loopback counts as auto", R"({"server_ip": "127.0.0.1"})", engine_line_10, "", "", "http://10.0.0.5:8080/"},
      {"0.0.0.0 counts as auto", R"({"server_ip": "0.0.0.0"})", engine_line_10, "", "", "http://10.0.0.5:8080/"},
      {"the configured port wins over the logged one", R"({"server_ip": "auto", "http_port": 9090})", engine_line_10,
       "", "", "http://10.0.0.5:9090/"},
      {"later lines win", R"({"server_ip": "auto"})",
       "x http://10.0.0.1:1/ y https://10.0.0.2:2/\nnothing\nhttp://10.0.0.3:3/ http://127.0.0.1:4/\n", "", "",
       "http://10.0.0.3:8080/"},
      {"the console log when the engine log has nothing usable", R"({"server_ip": "auto"})", engine_line_any,
       "http://172.16.0.4:8080/\r\n", "", "http://172.16.0.4:8080/"},
      {"partial addresses do not match", R"({"server_ip": "auto"})",
       "http://10.0.0:80/ http://10.0.0.1:80 http://10.0.0.1/ ftp://10.0.0.1:80/\n", "", "10.9.9.9",
       "http://10.9.9.9:8080/"},
      {"a port of text fails decoding: auto and 8080", R"({"server_ip": "192.168.1.20", "http_port": "9090"})",
       engine_line_10, "", "", "http://10.0.0.5:8080/"},
      {"a fractional port fails decoding", R"({"server_ip": "192.168.1.20", "http_port": 80.5})", "", "", "",
       "http://127.0.0.1:8080/"},
      {"an address of another type fails decoding", R"({"server_ip": 5, "http_port": 9090})", "", "", "",
       "http://127.0.0.1:8080/"},
      {"not an object", "[1, 2]", "", "", "10.2.2.2", "http://10.2.2.2:8080/"},
      {"not JSON", "{", "", "", "", "http://127.0.0.1:8080/"},
      {"zero and negative ports give 8080", R"({"server_ip": "10.0.0.7", "http_port": -3})", "", "", "",
       "http://10.0.0.7:8080/"},
      {"empty address counts as auto", R"({"server_ip": "", "http_port": 9000})", "", "", "10.3.3.3",
       "http://10.3.3.3:9000/"},
      {"null members are absent", R"({"server_ip": null, "http_port": null})", "", "", "", "http://127.0.0.1:8080/"},
      {"no config, no logs, no route", nullptr, "", "", "", "http://127.0.0.1:8080/"},
      {"a loopback route is not used", nullptr, "", "", "127.0.0.1", "http://127.0.0.1:8080/"},
      {"the probe's address", R"({"http_port": 8181})", "", "", "10.99.0.1", "http://10.99.0.1:8181/"},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder object, and only the files it names are written to it.
    TestFolder root;
    // A null config means no file at all, which is a different case from a file with unusable
    // content such as "{".
    if (c.config) root.write("config.json", c.config);
    if (!c.engine_log.empty()) root.write("logs/tarnbeck.log", c.engine_log);
    if (!c.console_log.empty()) root.write("logs/tarnbeck-console.log", c.console_log);
    std::string probed = c.probe;
    // `what` is printed on a mismatch to tell which row failed.
    EXPECT_EQ(resolve_dashboard_url(root.path(), [&] { return probed; }), c.url) << c.what;
  }
}

// The probe sets a flag and would return another address, so the test notices both a call and the
// use of its answer.
TEST(DashboardUrl, LogsAreNotReadWhenTheAddressIsConfigured) {
  TestFolder root;
  root.write("config.json", R"({"server_ip": "10.4.4.4"})");
  bool probed = false;
  EXPECT_EQ(resolve_dashboard_url(root.path(),
                                  [&] {
                                    probed = true;
                                    return std::string("10.5.5.5");
                                  }),
            "http://10.4.4.4:8080/");
  EXPECT_FALSE(probed);
}

TEST(DashboardUrl, ReadsALongLogLineByLine) {
  TestFolder root;
  std::string log;
  // These lines hold a bare address without a scheme or port, so none of them may match.
  for (int i = 0; i < 20000; ++i) log += "2025-03-01 14:05:09,123 [INFO] GET /boot/menu.ipxe from 10.0.0.9\n";
  // The only usable line comes after 20000 others and before one of 100000 characters without a
  // match, which must not clear the address already found.
  log += engine_line_10 + std::string(100000, 'x') + "\n";
  root.write("logs/tarnbeck.log", log);
  EXPECT_EQ(last_logged_address(root.path() / "logs" / "tarnbeck.log"), "10.0.0.5");
  // A log that cannot be opened gives nothing instead of an error.
  EXPECT_EQ(last_logged_address(root.path() / "logs" / "missing.log"), std::nullopt);
}

}  // namespace
}  // namespace tarnbeck::desktop

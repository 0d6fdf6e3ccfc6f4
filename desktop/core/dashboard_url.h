#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck::desktop {

inline constexpr int default_http_port = 8080;

// The two members of config.json the dashboard address needs; "auto" and 8080 when the file
// cannot be read or decoded (a member of the wrong type included).
struct DashboardConfig {
  std::string server_ip = "auto";
  int http_port = default_http_port;
};
DashboardConfig decode_dashboard_config(std::string_view json_text);

// The address part of the last usable "http(s)://a.b.c.d:port/" in one log line sequence,
// skipping 127.0.0.1 and 0.0.0.0; nothing when the file cannot be read or has none. The file
// is read line by line.
std::optional<std::string> last_logged_address(const std::filesystem::path& log);

// The local address the route towards a public address would use, or empty.
using RouteProbe = std::function<std::string()>;

// "http://host:port/": the configured address, else the last usable address the engine
// logged, else the probed route, else loopback. Never fails.
std::string resolve_dashboard_url(const std::filesystem::path& root, const RouteProbe& probe);

}  // namespace tarnbeck::desktop

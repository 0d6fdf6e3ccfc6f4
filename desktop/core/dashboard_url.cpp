/*
 * Works out the address at which the dashboard can be opened. The configuration is decoded first;
 * a concrete address there ends the search. Otherwise the engine log, the console log, the route
 * probe and finally loopback are tried in that order. The port comes from the configuration or its
 * default in every case, even when the host was found in a log.
 */
#include "core/dashboard_url.h"

#include <nlohmann/json.hpp>

#include <istream>
#include <iterator>
#include <limits>

#include "core/install_layout.h"
#include "platform/shared_file.h"

namespace tarnbeck::desktop {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Matches "https?://(\d+\.\d+\.\d+\.\d+):(\d+)/" at `at`; returns the end and the address.
std::optional<std::size_t> match_at(std::string_view line, std::size_t at, std::string& address) {
  // Moves `at` only on a match, and never past the end of the line, which keeps compare's start
  // position valid.
  auto literal = [&](std::string_view text) {
    if (line.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
  };
  auto digits = [&] {
    std::size_t start = at;
    while (at < line.size() && digit(line[at])) ++at;
    return at > start;
  };
  if (!literal("http")) return std::nullopt;
  // The result is ignored because the "s" is optional.
  literal("s");
  if (!literal("://")) return std::nullopt;
  std::size_t host = at;
  for (int part = 0; part < 4; ++part) {
    // Any run of digits passes; the numbers are not checked against 255.
    if (!digits()) return std::nullopt;
    if (part < 3 && !literal(".")) return std::nullopt;
  }
  std::size_t host_end = at;
  if (!literal(":") || !digits() || !literal("/")) return std::nullopt;
  // Set only after the whole pattern has matched, so a failed try leaves the caller's string as it
  // was.
  address.assign(line.substr(host, host_end - host));
  return at;
}

bool json_int(const nlohmann::json& value, int& out) {
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // int64 range would not survive the signed read.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
    out = static_cast<int>(number);
    return true;
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(number);
    return true;
  }
  return false;
}

std::string url(const std::string& host, int port) { return "http://" + host + ":" + std::to_string(port) + "/"; }

bool is_auto(const std::string& address) {
  if (address.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Setting bit 0x20 lowers an ASCII letter: 'A' 0x41 becomes 'a' 0x61.
    if ((address[i] | 0x20) != "auto"[i]) return false;
  }
  return true;
}

}  // namespace

DashboardConfig decode_dashboard_config(std::string_view json_text) {
  DashboardConfig defaults;
  nlohmann::json document = nlohmann::json::parse(json_text, nullptr, false);
  if (document.is_discarded() || !(document.is_object() || document.is_null())) return defaults;
  std::string server_ip;
  int http_port = 0;
  if (document.is_object()) {
    if (auto found = document.find("server_ip"); found != document.end() && !found->is_null()) {
      // One member of the wrong type discards both, so a good address next to a port of "9090" is
      // dropped as well.
      if (!found->is_string()) return defaults;
      server_ip = found->get<std::string>();
    }
    if (auto found = document.find("http_port"); found != document.end() && !found->is_null()) {
      if (!json_int(*found, http_port)) return defaults;
    }
  }
  DashboardConfig config;
  if (!server_ip.empty()) config.server_ip = server_ip;
  // Zero, which also stands for an absent port, and negative values keep the default.
  if (http_port > 0) config.http_port = http_port;
  return config;
}

std::optional<std::string> last_logged_address(const std::filesystem::path& log) {
  std::error_code error;
  auto in = platform::open_for_reading(log, error);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line, address;
  while (std::getline(*in, line)) {
    std::size_t at = 0;
    while (at < line.size()) {
      auto end = match_at(line, at, address);
      if (!end) {
        // Retries from the next character, so an address is found anywhere in the line; after a
        // match the scan resumes behind it.
        ++at;
        continue;
      }
      // Each usable match overwrites the one before, which leaves the last one in the file.
      if (address != "127.0.0.1" && address != "0.0.0.0") found = address;
      at = *end;
    }
  }
  return found;
}

std::string resolve_dashboard_url(const std::filesystem::path& root, const RouteProbe& probe) {
  DashboardConfig config;
  {
    std::error_code error;
    if (auto in = platform::open_for_reading(layout::config(root), error)) {
      std::string text((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
      if (!in->bad()) config = decode_dashboard_config(text);
    }
  }
  const std::string& address = config.server_ip;
  // Used exactly as written, without trimming or a check that it is an address.
  if (!is_auto(address) && address != "0.0.0.0" && address != "127.0.0.1") return url(address, config.http_port);
  for (const auto& log : {layout::engine_log(root), layout::console_log(root)}) {
    if (auto logged = last_logged_address(log)) return url(*logged, config.http_port);
  }
  // An empty std::function would throw when called, so a missing probe counts as no route.
  std::string local = probe ? probe() : std::string();
  if (!local.empty() && local != "127.0.0.1") return url(local, config.http_port);
  return url("127.0.0.1", config.http_port);
}

}  // namespace tarnbeck::desktop

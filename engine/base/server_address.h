#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/settings.h"

namespace tarnbeck {

// Automatic detection found no LAN address: no default route, and the host name names none.
class AddressNotDetected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server's LAN IPv4 address from server_ip; "auto" (any case) or empty detects it.
std::string resolve_server_ip(const Settings& settings);

// Detects the LAN IPv4 address: the route probe first, then the host name's addresses. Fails
// with AddressNotDetected when neither gives one.
std::string auto_server_ip();

// The first candidate that is IPv4, not loopback and not link-local; empty when none is.
std::optional<std::string> pick_lan_address(const std::vector<std::string>& candidates);

// Strict dotted-decimal IPv4 parse (four parts, 0-255, no leading zeros).
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

}  // namespace tarnbeck

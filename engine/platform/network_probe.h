#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::platform {

// Local address of a UDP socket connected to 1.1.1.1:80. A UDP connect only picks the
// route; nothing is sent. Empty on any socket error (no default route, no network).
std::optional<std::string> route_probe_address();

// IPv4 addresses of this computer's host name in the resolver's order; empty on error.
std::vector<std::string> host_name_addresses();

}  // namespace tarnbeck::platform

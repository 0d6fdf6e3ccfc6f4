#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>
#include <ostream>

#include "base/settings.h"

namespace tarnbeck {

struct OfferedAddress {
  std::string address;
  std::string interface_name;
};

// --configure: asks for the LAN address, HTTP port, ProxyDHCP and ISO watcher switches and
// saves the whole configuration. The detected address and the interfaces' addresses are passed
// in so tests need no network. Without a detected address the interfaces' addresses are offered
// as choices (by number), and the current server_ip is the default unless it is "auto".
void configure_interactive(Settings settings, const std::optional<std::string>& detected_ip,
                           const std::vector<OfferedAddress>& offered, std::istream& in, std::ostream& out);

}  // namespace tarnbeck

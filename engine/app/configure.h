#pragma once

#include <istream>
#include <ostream>

#include "base/settings.h"

namespace tarnbeck {

// --configure: asks for the LAN address, HTTP port, ProxyDHCP and ISO watcher switches and
// saves the whole configuration. The detected address is passed in so tests need no network.
void configure_interactive(Settings settings, const std::string& detected_ip, std::istream& in, std::ostream& out);

}  // namespace tarnbeck

#pragma once

#include <string>
#include <string_view>

namespace tarnbeck::platform {

// The engine host's computer name: COMPUTERNAME when set, else the host name; either is cut
// at its first dot and keeps its case.
std::string computer_name();

// The same rule on given values, for callers and tests that supply them.
std::string computer_name_from(std::string_view environment_value, std::string_view host_name);

}  // namespace tarnbeck::platform

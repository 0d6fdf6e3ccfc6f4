#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "library/app_bundle.h"
#include "library/install_profile.h"

namespace tarnbeck {

// A PowerShell single-quoted literal of the value. Every quote that PowerShell reads as a
// single quote (' and the typographic U+2018 to U+201B) is doubled, so no value ends the literal.
std::string _ps_single(std::string_view value);

// postinstall.ps1 for a profile (line feeds, no byte-order mark): installs the bundle, when it
// exists, from the server, builds the deployment report, keeps a local copy and uploads it.
std::string generate_postinstall_ps1(const Settings& settings, const std::string& server_ip,
                                     const InstallProfile& profile, const std::optional<AppBundle>& bundle,
                                     const std::string& report_token);

}  // namespace tarnbeck

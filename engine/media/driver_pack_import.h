#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/settings.h"
#include "platform/host.h"

namespace tarnbeck {

// The --import-drivers command: copies a folder of extracted .inf drivers into the drivers root
// under the chosen Windows media, injects them with Inject-Drivers.ps1 into every image of the
// media copy's boot.wim (and, when asked, its install.wim), brings the catalog's boot.wim up to
// date and records the pack in the entry's image.json. Asks on the console for what is not given;
// `inject_install` true skips the install-image question. Windows only.
void import_driver_pack(const Settings& settings, platform::Host& host, const std::optional<std::string>& folder,
                        const std::optional<std::string>& media, bool inject_install, std::istream& in,
                        std::ostream& out);

}  // namespace tarnbeck

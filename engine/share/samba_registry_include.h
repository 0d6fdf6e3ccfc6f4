#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnbeck {

// The smb.conf text with "include = registry" added to its [global] section, after the section's
// last setting, every other line and comment kept; nothing when the file already serves
// registry shares (that include, or "config backend = registry", in a [global] section). A file
// without a [global] section gets one at its end.
std::optional<std::string> with_registry_include(const std::string& smb_conf);

// Makes the Samba configuration file serve the shares of Samba's registry, which is where the
// share step creates the media share: adds the include line when it is missing, as one atomic
// replacement of the file that keeps its permissions, after a one-time copy of the original as
// "{file}.tarnbeck-backup". True when the file was changed.
bool ensure_registry_include(const std::filesystem::path& smb_conf);

}  // namespace tarnbeck

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/boot_platforms.h"
#include "base/settings.h"
#include "boot/windows_setup_chain.h"
#include "library/boot_image.h"
#include "library/edition_index.h"
#include "library/install_profile.h"
#include "platform/host.h"

namespace tarnbeck {

// The client scripts with the catalog read afresh for every request, for the kind of PC that
// asks (none when it did not say); the rendering itself is pure and lives in boot/.
std::string generate_menu(const Settings& settings, const std::string& server_ip,
                          std::optional<BootPlatform> client = std::nullopt);
std::string generate_media_menu(const Settings& settings, const std::string& server_ip, const BootImage& image,
                                std::optional<BootPlatform> client = std::nullopt);
std::string generate_image_script(const Settings& settings, const std::string& server_ip, const BootImage& image,
                                  std::optional<BootPlatform> client = std::nullopt, const EditionIndex& edition = {},
                                  const std::optional<InstallProfile>& profile = std::nullopt,
                                  const std::string& halcrest_job_id = "");

// The optional WinPE files that are regular files in the image's folder, in injection order.
std::vector<std::string> winpe_files_present(const BootImage& image);

// Share name, user and drive letter from the settings with their fallbacks; the password from
// ensure_smb_password, which saves a generated one.
MediaShareAccess media_share_access(Settings& settings, const std::string& server_ip, const std::string& computer_name);

// tarnbeck-setup.cmd for a fresh load of config.json, with the host's computer name; fails
// before anything is saved for an image without Windows media.
std::string generate_windows_setup_cmd(Settings& settings, const std::string& server_ip, platform::Host& host,
                                       const BootImage& image, const EditionIndex& edition = {},
                                       const std::optional<InstallProfile>& profile = std::nullopt);

}  // namespace tarnbeck

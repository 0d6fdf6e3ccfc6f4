#pragma once

#include <optional>
#include <string>

#include "frame/config.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {

// winpeshl.ini: WinPE runs the setup script instead of its default shell (CR LF, ASCII).
std::string generate_winpeshl_ini();

// tarnbeck-setup.cmd: maps the media share and starts Windows Setup (CR LF; the caller encodes
// it as ASCII with "?" for anything else). The config is a fresh load of config.json; a
// generated share password is saved into it.
std::string generate_windows_setup_cmd(Config& config, const std::string& server_ip, const BootImage& image,
                                       long long edition_index = 0,
                                       const std::optional<InstallProfile>& profile = std::nullopt);

}  // namespace tarnbeck

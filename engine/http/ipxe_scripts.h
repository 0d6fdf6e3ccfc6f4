#pragma once

#include <optional>
#include <string>

#include "frame/config.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {

// Label rule for every catalog or suite text that enters a client script: line breaks become
// one blank, "${" is removed so a label cannot expand iPXE variables, ends trimmed.
std::string ipxe_safe_label(const std::string& value);

std::string generate_menu(const Config& config, const std::string& server_ip);
std::string generate_media_menu(const Config& config, const std::string& server_ip, const BootImage& image);
std::string generate_image_script(const Config& config, const std::string& server_ip, const BootImage& image,
                                  long long edition_index = 0,
                                  const std::optional<InstallProfile>& profile = std::nullopt,
                                  const std::string& halcrest_job_id = "");

}  // namespace tarnbeck

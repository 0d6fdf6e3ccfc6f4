#pragma once

#include <optional>
#include <string>

#include "frame/config.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {

// How WinPE reaches the read-only media share.
struct MediaShareAccess {
  std::string server_ip;
  std::string computer_name;  // qualifies the share account: {computer name}\{user name}
  std::string share_name;
  std::string user_name;
  std::string password;
  char drive_letter = 'Z';
};

// Share name, user and drive letter from the configuration with their fallbacks; the password
// from ensure_smb_password, which saves a generated one.
MediaShareAccess media_share_access(Config& config, const std::string& server_ip, const std::string& computer_name);

// "q:" gives 'Q'; a value without an ASCII letter gives 'Z'.
char share_drive_letter(const std::string& configured);

// The setup script for a Windows installer whose media ID is set.
std::string render_windows_setup_cmd(const MediaShareAccess& share, const BootImage& image, long long edition_index,
                                     const std::optional<InstallProfile>& profile);

}  // namespace tarnbeck

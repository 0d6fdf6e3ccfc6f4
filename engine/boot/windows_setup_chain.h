#pragma once

#include <optional>
#include <string>

#include "library/boot_image.h"
#include "library/edition_index.h"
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
  // The server's system, for the advice shown when the media is missing from the share.
  bool server_is_windows = true;
};

// winpeshl.ini: WinPE runs the setup script instead of its default shell (CR LF, ASCII).
std::string generate_winpeshl_ini();

// A Windows installer whose media folder is known, so WinPE can run its setup from the share.
bool has_windows_media(const BootImage& image);

// "q:" gives 'Q'; a value without an ASCII letter gives 'Z'.
char share_drive_letter(const std::string& configured);

// tarnbeck-setup.cmd: maps the media share and starts Windows Setup (CR LF; the caller encodes
// it as ASCII with "?" for anything else). Fails for an image without Windows media.
std::string render_windows_setup_cmd(const MediaShareAccess& share, const BootImage& image, const EditionIndex& edition,
                                     const std::optional<InstallProfile>& profile);

}  // namespace tarnbeck

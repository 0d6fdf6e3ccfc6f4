#pragma once

#include <string>

#include "platform/host.h"
#include "share/share_request.h"

namespace tarnbeck {

// True when Samba's smbd answers a ping through the given configuration (its pid directory).
bool smbd_is_running(platform::Host& host, const std::string& config_file);

// Opens the share as a Windows client does (the account as {computer}\{user}, at the server
// address clients use) and lists its root with smbclient. The password travels in a temporary
// authentication file readable by the engine's own account only, never on a command line. Fails
// with Samba's NT_STATUS reason when the share cannot be listed.
void check_share_opens(platform::Host& host, const std::string& config_file, const ShareRequest& share,
                       const std::string& computer_name, const std::string& server_address);

}  // namespace tarnbeck

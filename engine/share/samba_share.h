#pragma once

#include <ostream>
#include <string>

#include "platform/host.h"
#include "share/share_request.h"

namespace tarnbeck {

inline constexpr const char* default_samba_config_file = "/etc/samba/smb.conf";

// The Linux form of the media share, through Samba's registry configuration (net conf) on the
// given smb.conf: a system account without shell or home, its Samba password, read access for it
// on the media tree (an ACL), a read-only share valid for that account alone, then the share
// marker. Fails with an error naming the step.
void configure_samba_share(const ShareRequest& share, const std::string& config_file, platform::Host& host,
                           std::ostream& out);

}  // namespace tarnbeck

#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/host.h"
#include "share/share_request.h"

namespace tarnbeck {

inline constexpr const char* default_samba_config_file = "/etc/samba/smb.conf";

// The Linux form of the media share, through Samba's registry configuration (net conf) on the
// given smb.conf: a system account without shell or home, its Samba password, read access for it
// on the media tree and passage through the folders above (ACLs), a read-only share valid for
// that account alone, and the registry include that makes smbd serve it. With smbd running, the
// share is then opened as a client would at `server_address()` and only then marked ready; with
// no smbd, the closing lines say how to start it and no marker is written (an earlier one stays).
// Fails with an error naming the step.
void configure_samba_share(const ShareRequest& share, const std::string& config_file,
                           const std::function<std::string()>& server_address, platform::Host& host, std::ostream& out);

}  // namespace tarnbeck

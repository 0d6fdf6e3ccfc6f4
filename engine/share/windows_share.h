#pragma once

#include <ostream>

#include "base/settings.h"
#include "platform/host.h"

namespace tarnbeck {

// Creates or repairs the read-only share of the media root for the deployment account: on
// Windows through Configure-WindowsShare.ps1, on Linux through Samba. False when there are no
// Windows media (nothing to share; `quiet` leaves out the message), true after a successful run,
// an error when the run failed.
// The share password comes from ensure_smb_password, which may generate and save one.
bool configure_windows_share(Settings& settings, platform::Host& host, bool quiet, std::ostream& out);

}  // namespace tarnbeck

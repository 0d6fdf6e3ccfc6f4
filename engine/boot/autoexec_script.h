#pragma once

#include <string>

#include "boot/ipxe_script_rendering.h"

namespace tarnbeck {

// autoexec.ipxe: iPXE repeats DHCP and chains the boot menu of the server.
std::string render_autoexec_script(const BootServer& server);

}  // namespace tarnbeck

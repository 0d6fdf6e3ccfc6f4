/*
 * Builds an iPXE script whose ${...} settings iPXE fills in when it runs; if DHCP or the chain
 * fails, it jumps to :failed and opens a shell.
 */
#include "boot/autoexec_script.h"

#include "boot/script_lines.h"

namespace tarnbeck {

std::string render_autoexec_script(const BootServer& server) {
  return ScriptLines()
      .add("#!ipxe", "echo Tarnbeck: configuring network...", "dhcp || goto failed",
           "chain " + server.base_url() + "/boot/menu.ipxe?platform=${platform}&arch=${buildarch} || goto failed",
           ":failed", "echo Tarnbeck could not load the boot menu.",
           "echo Check the server, firewall and network cable.", "shell")
      .text();
}

}  // namespace tarnbeck

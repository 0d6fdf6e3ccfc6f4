/*
 * Turns boot stages and DHCP option 93 codes into the words shown to people and written to
 * documents, and tells HTTP Boot codes from the rest.
 */
#include "base/boot_events.h"

namespace tarnbeck {

const char* stage_name(BootStage stage) {
  switch (stage) {
    case BootStage::dhcp: return "dhcp";
    case BootStage::boot_program: return "boot-program";
    case BootStage::ipxe: return "ipxe";
    case BootStage::menu: return "menu";
    case BootStage::image: return "image";
    case BootStage::winpe: return "winpe";
    case BootStage::setup: return "setup";
    case BootStage::reported: return "reported";
  }
  return "dhcp";
}

std::string client_architecture_name(int code) {
  switch (code) {
    case 0: return "BIOS";
    case 6: return "x86 UEFI";
    case 7:
    case 9: return "x64 UEFI";
    case 10: return "ARM32 UEFI";
    case 11: return "ARM64 UEFI";
    case 15: return "x86 UEFI HTTP Boot";
    case 16: return "x64 UEFI HTTP Boot";
    case 18: return "ARM32 UEFI HTTP Boot";
    case 19: return "ARM64 UEFI HTTP Boot";
    case 20: return "BIOS HTTP Boot";
    case 25: return "RISC-V 32 UEFI";
    case 27: return "RISC-V 64 UEFI";
  }
  // Any code not listed ends here, so 12 gives "architecture 12".
  return "architecture " + std::to_string(code);
}

// These are the codes named "HTTP Boot" above; a new one has to be added in both places.
bool is_http_boot_architecture(int code) { return code == 15 || code == 16 || code == 18 || code == 19 || code == 20; }

}  // namespace tarnbeck

/*
 * Translates between DHCP architecture codes, the server's own kinds of PC, and the names iPXE
 * uses for them. Every function is a stateless lookup.
 */
#include "base/boot_platforms.h"

namespace tarnbeck {

std::optional<BootPlatform> platform_for_architecture(int code) {
  switch (code) {
    case 0: return BootPlatform::bios;
    case 7:
    case 9: return BootPlatform::uefi_x64;
    case 11: return BootPlatform::uefi_arm64;
  }
  return std::nullopt;
}

const char* platform_name(BootPlatform platform) {
  switch (platform) {
    case BootPlatform::bios: return "BIOS";
    case BootPlatform::uefi_x64: return "x64";
    case BootPlatform::uefi_arm64: return "ARM64";
  }
  return "x64";
}

// Both UEFI kinds share "efi", so only together with ipxe_buildarch does this identify a platform.
const char* ipxe_platform(BootPlatform platform) { return platform == BootPlatform::bios ? "pcbios" : "efi"; }

const char* ipxe_buildarch(BootPlatform platform) {
  switch (platform) {
    case BootPlatform::bios: return "i386";
    case BootPlatform::uefi_x64: return "x86_64";
    case BootPlatform::uefi_arm64: return "arm64";
  }
  return "x86_64";
}

// The comparison is exact, case included. Each pair that ipxe_platform and ipxe_buildarch produce
// leads back to the same platform.
std::optional<BootPlatform> platform_from_ipxe(const std::string& platform, const std::string& buildarch) {
  // BIOS iPXE is built for i386 or x86_64; both start the same BIOS boot loaders.
  if (platform == "pcbios" && (buildarch == "i386" || buildarch == "x86_64")) return BootPlatform::bios;
  if (platform == "efi" && buildarch == "x86_64") return BootPlatform::uefi_x64;
  if (platform == "efi" && buildarch == "arm64") return BootPlatform::uefi_arm64;
  return std::nullopt;
}

// BIOS gives "?platform=pcbios&arch=i386". The values are fixed words, so they need no URL
// escaping.
std::string platform_query(const std::optional<BootPlatform>& platform) {
  if (!platform) return "";
  return std::string("?platform=") + ipxe_platform(*platform) + "&arch=" + ipxe_buildarch(*platform);
}

}  // namespace tarnbeck

#pragma once

#include <optional>
#include <string>

namespace tarnbeck {

// The kinds of PC the server boots.
enum class BootPlatform { bios, uefi_x64, uefi_arm64 };

// By DHCP option 93: 0 is BIOS, 7 and 9 x64 UEFI, 11 ARM64 UEFI; nothing for any other code.
std::optional<BootPlatform> platform_for_architecture(int code);

// "BIOS", "x64", "ARM64": how a technician names the PC's kind.
const char* platform_name(BootPlatform platform);

// iPXE's ${platform} and ${buildarch} on that kind of PC ("pcbios" and "i386" for BIOS).
const char* ipxe_platform(BootPlatform platform);
const char* ipxe_buildarch(BootPlatform platform);

// The kind of PC that iPXE's ${platform} and ${buildarch} name; nothing for a pair the server
// does not boot (32-bit UEFI, say) or for missing values.
std::optional<BootPlatform> platform_from_ipxe(const std::string& platform, const std::string& buildarch);

// "?platform=efi&arch=x86_64": the query that carries the client's kind from one generated
// script to the next; "" for a client of unknown kind.
std::string platform_query(const std::optional<BootPlatform>& platform);

}  // namespace tarnbeck

/*
 * Chooses the boot program for a client's architecture and reports whether it is on disk. The
 * choice starts from the configured path and may move to another file in the same folder. The disk
 * is asked on each call and nothing is cached.
 */
#include "base/boot_programs.h"

#include <algorithm>

#include "base/boot_events.h"
#include "base/paths.h"

namespace tarnbeck {
namespace {

std::string forward_slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The error_code overload keeps a missing or unreadable path from throwing; it counts as no file.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

BootPrograms::BootPrograms(std::filesystem::path tftp_root, std::string uefi_x64, std::string uefi_arm64)
    : tftp_root_(std::move(tftp_root)),
      uefi_x64_(forward_slashes(std::move(uefi_x64))),
      uefi_arm64_(forward_slashes(std::move(uefi_arm64))) {}

std::optional<std::string> BootPrograms::boot_file(int code, BootDriver driver) const {
  auto platform = platform_for_architecture(code);
  if (!platform) return std::nullopt;
  std::string file;
  switch (*platform) {
    case BootPlatform::bios: return std::string(bios_boot_file);  // already uses the firmware's driver
    case BootPlatform::uefi_x64: file = uefi_x64_; break;
    case BootPlatform::uefi_arm64: file = uefi_arm64_; break;
  }
  // Keeps the slash: "boot/x64/shim.efi" gives "boot/x64/". Without a slash, npos + 1 wraps to 0
  // and the folder is "", the TFTP root itself.
  const std::string folder = file.substr(0, file.rfind('/') + 1);
  if (driver == BootDriver::snponly && is_file(tftp_root_ / utf8_path(folder + "snponly-shim.efi")))
    return folder + "snponly-shim.efi";
  // Debian's and other ARM64 shims keep their own name.
  if (*platform == BootPlatform::uefi_arm64 && !is_file(tftp_root_ / utf8_path(file)) &&
      is_file(tftp_root_ / utf8_path(folder + "shimaa64.efi")))
    return folder + "shimaa64.efi";
  return file;
}

bool BootPrograms::installed(int code) const {
  auto file = boot_file(code);
  // Checks the file for the default driver, so a lone snponly-shim.efi does not count as
  // installed.
  return file && is_file(tftp_root_ / utf8_path(*file));
}

bool BootPrograms::answered(int code) const {
  // An unknown code gives an empty optional, which equals no platform, and installed() is then
  // false too.
  return platform_for_architecture(code) == BootPlatform::uefi_x64 || installed(code);
}

std::vector<ServedArchitecture> served_architectures(const BootPrograms& programs, const std::set<int>& supported) {
  std::vector<ServedArchitecture> served;
  for (int code : supported) {
    auto file = programs.boot_file(code);
    // A supported code without a boot program stays in the list, with an empty file name and not
    // ready.
    served.push_back({code, client_architecture_name(code), file.value_or(""), programs.installed(code)});
  }
  return served;
}

}  // namespace tarnbeck

#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/boot_platforms.h"
#include "base/client_boot_choices.h"

namespace tarnbeck {

// The boot program of each client architecture, relative to the TFTP root. BIOS PCs get
// ipxeboot/bios/undionly.kpxe, x64 and ARM64 UEFI PCs the configured shims (an ARM64 folder that
// lacks ipxe-shim.efi but holds shimaa64.efi gets that one). Files are looked up at each
// request, so boot files installed while the server runs are served at once.
class BootPrograms {
 public:
  static constexpr const char* bios_boot_file = "ipxeboot/bios/undionly.kpxe";

  BootPrograms(std::filesystem::path tftp_root, std::string uefi_x64, std::string uefi_arm64);

  // The file a request of this architecture code is sent, whether installed or not; nothing
  // for a code no boot program exists for. A UEFI PC chosen for the firmware's own network
  // driver gets snponly-shim.efi from the same folder, where it is installed.
  std::optional<std::string> boot_file(int code, BootDriver driver = BootDriver::ipxe) const;
  // Whether that file is installed under the TFTP root.
  bool installed(int code) const;
  // Whether requests of this code are answered: x64 UEFI always (a client that finds its boot
  // program missing is told so by its TFTP request), BIOS and ARM64 once their files are installed.
  bool answered(int code) const;

 private:
  std::filesystem::path tftp_root_;
  std::string uefi_x64_;
  std::string uefi_arm64_;
};

// The status document's list of the architectures a server answers.
struct ServedArchitecture {
  int code;
  std::string name;
  std::string boot_file;
  bool ready;
};
std::vector<ServedArchitecture> served_architectures(const BootPrograms& programs, const std::set<int>& supported);

}  // namespace tarnbeck

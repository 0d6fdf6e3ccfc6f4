#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/host.h"

namespace tarnbeck {

// Where wimboot finds the boot manager it starts inside a boot WIM's image, and the newer one
// that recent Windows media carry beside it.
inline constexpr const char* wim_boot_manager_path = "Windows/Boot/EFI/bootmgfw.efi";
inline constexpr const char* wim_boot_manager_ex_path = "Windows/Boot/EFI_EX/bootmgfw_EX.efi";

// The boot managers copied out of a WIM: each is absent when the image has none.
struct WimBootManagers {
  std::optional<std::filesystem::path> boot_manager;     // bootmgfw.efi
  std::optional<std::filesystem::path> boot_manager_ex;  // bootmgfw_EX.efi
};

// Copies both boot managers out of the image that wimboot boots (the WIM's boot index, else
// image 1) into `folder`, which must exist. On Windows Copy-WimBootManager.ps1 mounts the image
// read-only with the system's image tools; elsewhere wimlib reads it. Fails with the reason when
// the WIM cannot be read.
WimBootManagers copy_wim_boot_managers(platform::Host& host, const std::filesystem::path& wim,
                                       const std::filesystem::path& folder);

// The boot index of a WIM's header, or 1 when the header names none or cannot be read.
int wim_boot_index(const std::filesystem::path& wim);

// wimlib's part of copy_wim_boot_managers: the two files of image `index`, found without regard
// to letter case, copied into `folder` under their own names. Fails where the engine is built
// without wimlib.
void extract_wim_boot_managers(const std::filesystem::path& wim, int index, const std::filesystem::path& folder);

}  // namespace tarnbeck

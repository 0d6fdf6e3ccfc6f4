#pragma once

#include <filesystem>

#include "platform/host.h"

namespace tarnbeck {

struct MountedIso {
  std::filesystem::path root;  // the volume's drive root, "E:\"
  bool mounted_here = false;   // false when the ISO was attached before the call
};

// Attaches the ISO through Mount-WindowsIso.ps1 and returns its drive root. Windows only; elsewhere
// and on any failure of the script it fails with a message for the user.
MountedIso mount_iso(platform::Host& host, const std::filesystem::path& iso);
// Detaches the ISO through Dismount-WindowsIso.ps1 on Windows; never fails.
void dismount_iso(platform::Host& host, const std::filesystem::path& iso);

}  // namespace tarnbeck

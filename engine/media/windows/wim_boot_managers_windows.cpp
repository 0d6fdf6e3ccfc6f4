#include <stdexcept>

#include "media/wim_boot_managers.h"

namespace tarnbeck {

// Windows copies the boot managers through Copy-WimBootManager.ps1; this build carries no wimlib.
void extract_wim_boot_managers(const std::filesystem::path&, int, const std::filesystem::path&) {
  throw std::runtime_error("This build reads WIM images through Windows' own image tools");
}

}  // namespace tarnbeck

#include "media/windows_editions.h"

namespace tarnbeck {

// Windows reads editions through Get-WindowsEditions.ps1; this build carries no wimlib.
std::vector<WindowsEdition> read_wim_editions(const std::filesystem::path&) { return {}; }

}  // namespace tarnbeck

/*
 * Picks the image a WIM boots and has its boot managers copied into a folder, by script on Windows
 * and through extract_wim_boot_managers elsewhere. Neither way reports what it found, so the
 * result comes from looking in the folder afterwards.
 */
#include "media/wim_boot_managers.h"

#include <stdexcept>

#include "base/paths.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/tool_script.h"
#include "platform/process_info.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> present(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) ? std::optional<fs::path>(file) : std::nullopt;
}

}  // namespace

int wim_boot_index(const fs::path& wim) {
  std::error_code error;
  auto in = platform::open_for_reading(wim, error);
  if (!in) return 1;
  // The header: "MSWIM\0\0\0", and at offset 0x78 the boot index (0 when the WIM names none).
  char header[0x7c] = {};
  // Both strings are given the length 8, so the three zero bytes are compared too.
  if (!in->read(header, sizeof header) || std::string(header, 8) != std::string("MSWIM\0\0\0", 8)) return 1;
  std::uint32_t index = 0;
  // Little-endian, folded from the highest byte down: 02 00 00 00 gives 2.
  for (int i = 3; i >= 0; --i) index = (index << 8) | static_cast<unsigned char>(header[0x78 + i]);
  // The upper bound also keeps the cast to int in range.
  return index == 0 || index > 10000 ? 1 : static_cast<int>(index);
}

WimBootManagers copy_wim_boot_managers(platform::Host& host, const fs::path& wim, const fs::path& folder) {
  const int index = wim_boot_index(wim);
  if (host.is_windows()) {
    // The process id gives each running process its own mount folder.
    const fs::path mount =
        app_dir() / "data" / "mount" / ("boot-manager-" + std::to_string(platform::current_process_id()));
    platform::ProcessResult result = host.run(tool_script_request(
        "Copy-WimBootManager.ps1", {"-ImagePath", path_text(wim), "-Index", std::to_string(index), "-Destination",
                                    path_text(folder), "-MountPath", path_text(mount)}));
    if (result.exit_code != 0) {
      std::string detail = trim(result.output);
      throw std::runtime_error(detail.empty() ? "Windows could not mount " + path_text(wim) : detail);
    }
  } else {
    extract_wim_boot_managers(wim, index, folder);
  }
  return {present(folder / "bootmgfw.efi"), present(folder / "bootmgfw_EX.efi")};
}

}  // namespace tarnbeck

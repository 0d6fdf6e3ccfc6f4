/*
 * Writes one and the same iPXE script into each folder directly under ipxeboot and returns the
 * path of the x86_64-sb copy.
 */
#include "base/paths.h"
#include "boot/autoexec_script.h"
#include "bootfiles/boot_files.h"

namespace tarnbeck {

std::filesystem::path write_autoexec(const Settings& settings, const std::string& server_ip) {
  namespace fs = std::filesystem;
  const fs::path root = settings.tftp_root() / "ipxeboot";
  const fs::path x64 = root / "x86_64-sb";
  // Created before the loop, so that this folder is listed and gets its script even when no
  // package is installed.
  fs::create_directories(x64);
  const std::string script = render_autoexec_script({server_ip, settings.http_port()});
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root, error))
    if (entry.is_directory(error)) write_file(entry.path() / "autoexec.ipxe", script);
  return x64 / "autoexec.ipxe";
}

}  // namespace tarnbeck

#include "base/paths.h"
#include "boot/autoexec_script.h"
#include "bootfiles/boot_files.h"

namespace tarnbeck {

std::filesystem::path write_autoexec(const Settings& settings, const std::string& server_ip) {
  std::filesystem::path folder = settings.tftp_root() / "ipxeboot" / "x86_64-sb";
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / "autoexec.ipxe";
  write_file(file, render_autoexec_script({server_ip, settings.http_port()}));
  return file;
}

}  // namespace tarnbeck

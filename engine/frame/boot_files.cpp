/*
 * Answers install and download requests with a runtime_error that run_command can report, and
 * works out the autoexec.ipxe path under tftp_root from the configuration.
 */
#include "frame/boot_files.h"

#include <stdexcept>

namespace tarnbeck {

void install_boot_files(const Config&, bool) {
  throw std::runtime_error("Boot-file installation is not available yet");
}

void atomic_download(const std::string&, const std::filesystem::path&, const Config&) {
  throw std::runtime_error("Downloads are not available yet");
}

std::filesystem::path write_autoexec(const Config& config, const std::string&) {
  return app_path(config, "tftp_root") / "ipxeboot" / "x86_64-sb" / "autoexec.ipxe";
}

}  // namespace tarnbeck

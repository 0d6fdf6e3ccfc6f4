#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/settings.h"

namespace tarnbeck {

// Makes sure ipxe-shim.efi, ipxe.efi and wimboot exist, downloading and installing them when
// missing or when forced, with every architecture folder of the iPXE package (arm64-sb beside
// x86_64-sb). Fails with an error on any download, archive or installation problem of those.
// wimboot.arm64 and the BIOS program undionly.kpxe are installed too where they are missing or
// forced; a failure there is a warning naming the file, and that kind of PC waits for it.
void install_boot_files(const Settings& settings, bool force);

// The same with the way one file is fetched given: tests place files without a network.
using BootFileDownload = std::function<void(const std::string& url, const std::filesystem::path& destination)>;
void install_boot_files(const Settings& settings, bool force, const BootFileDownload& download);

// Downloads one file so that the destination is either the old file or the complete new one.
void atomic_download(const std::string& url, const std::filesystem::path& destination, const Settings& settings);

// Writes autoexec.ipxe for the address and http_port into tftp_root/ipxeboot/x86_64-sb and every
// other installed architecture folder (arm64-sb, bios); returns the x86_64-sb one's path.
std::filesystem::path write_autoexec(const Settings& settings, const std::string& server_ip);

// Download addresses: config.json keys boot_package_url, wimboot_url, wimboot_arm64_url and
// bios_boot_program_url, else the iPXE project's published locations.
std::string boot_package_url(const Settings& settings);
std::string wimboot_url(const Settings& settings);
std::string wimboot_arm64_url(const Settings& settings);
std::string bios_boot_program_url(const Settings& settings);

}  // namespace tarnbeck

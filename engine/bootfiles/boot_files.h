#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/settings.h"

namespace tarnbeck {

// Makes sure ipxe-shim.efi, ipxe.efi and wimboot exist, downloading and installing them when
// missing or when forced. Fails with an error on any download, archive or installation problem.
void install_boot_files(const Settings& settings, bool force);

// The same with the way one file is fetched given: tests place files without a network.
using BootFileDownload = std::function<void(const std::string& url, const std::filesystem::path& destination)>;
void install_boot_files(const Settings& settings, bool force, const BootFileDownload& download);

// Downloads one file so that the destination is either the old file or the complete new one.
void atomic_download(const std::string& url, const std::filesystem::path& destination, const Settings& settings);

// Writes tftp_root/ipxeboot/x86_64-sb/autoexec.ipxe for the address and http_port; returns its path.
std::filesystem::path write_autoexec(const Settings& settings, const std::string& server_ip);

// Download addresses: config.json keys boot_package_url and wimboot_url, else the iPXE
// project's latest-release locations.
std::string boot_package_url(const Settings& settings);
std::string wimboot_url(const Settings& settings);

}  // namespace tarnbeck

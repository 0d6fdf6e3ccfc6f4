#pragma once

#include <filesystem>
#include <string>

#include "frame/config.h"

namespace tarnbeck {

// Makes sure ipxe-shim.efi, ipxe.efi and wimboot exist, downloading and installing them when
// missing or when forced. Fails with an error on any download, archive or installation problem.
void install_boot_files(const Config& config, bool force);

// Downloads one file so that the destination is either the old file or the complete new one.
void atomic_download(const std::string& url, const std::filesystem::path& destination, const Config& config);

// Writes tftp_root/ipxeboot/x86_64-sb/autoexec.ipxe for the address and http_port; returns its path.
std::filesystem::path write_autoexec(const Config& config, const std::string& server_ip);

}  // namespace tarnbeck

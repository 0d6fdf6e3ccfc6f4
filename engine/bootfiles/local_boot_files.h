#pragma once

#include <filesystem>
#include <vector>

#include "base/settings.h"
#include "bootfiles/boot_files.h"

namespace tarnbeck {

// The published boot-file downloads, taken from a copy (for a server without internet): the
// signed iPXE package archive and wimboot, and where the copy has them wimboot.arm64 and the
// BIOS program undionly.kpxe.
struct LocalBootFiles {
  std::filesystem::path package;  // ipxeboot.tar.gz
  std::filesystem::path wimboot;
  std::filesystem::path wimboot_arm64;  // empty when the copy has none
  std::filesystem::path bios;           // undionly.kpxe; empty when the copy has none
};

// The copy named on the command line: a folder holding ipxeboot.tar.gz and wimboot (and
// wimboot.arm64 and undionly.kpxe when present) as they were downloaded, or the files
// themselves, told apart by their content (a gzip stream; a program, wimboot.arm64 by its PE
// machine field) and the BIOS program by its name. Fails with a message naming what is missing
// or not recognised.
LocalBootFiles find_local_boot_files(const std::vector<std::filesystem::path>& sources);

// Fetches from the copy instead of the network, for install_boot_files: each file is copied
// whole to where its download would go, so the same checks and installation follow; a file the
// copy lacks fails as a download would.
BootFileDownload copy_from(const LocalBootFiles& files, const Settings& settings);

}  // namespace tarnbeck

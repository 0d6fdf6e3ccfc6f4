#pragma once

#include <filesystem>
#include <vector>

#include "base/settings.h"
#include "bootfiles/boot_files.h"

namespace tarnbeck {

// The two published boot-file downloads, taken from a copy (for a server without internet):
// the signed iPXE package archive and wimboot.
struct LocalBootFiles {
  std::filesystem::path package;  // ipxeboot.tar.gz
  std::filesystem::path wimboot;
};

// The copy named on the command line: a folder holding ipxeboot.tar.gz and wimboot as they
// were downloaded, or the two files themselves (told apart by their content: a gzip stream,
// an EFI program). Fails with a message naming what is missing or not recognised.
LocalBootFiles find_local_boot_files(const std::vector<std::filesystem::path>& sources);

// Fetches from the copy instead of the network, for install_boot_files: each file is copied
// whole to where its download would go, so the same checks and installation follow.
BootFileDownload copy_from(const LocalBootFiles& files, const Settings& settings);

}  // namespace tarnbeck

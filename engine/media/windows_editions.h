#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/boot_image.h"
#include "platform/host.h"

namespace tarnbeck {

// The editions of the media folder's install image, in the image's order; an empty list when
// there is no install image or it cannot be read (the reason is logged). Never fails.
// On Windows Get-WindowsEditions.ps1 reads them; elsewhere wimlib reads the image itself.
std::vector<WindowsEdition> discover_windows_editions(platform::Host& host, const std::filesystem::path& media_folder);

// The images of one WIM (an install image, a boot.wim) the same way; never fails. A failure is
// logged unless the caller only looks (`log_failures` false).
std::vector<WindowsEdition> read_image_editions(platform::Host& host, const std::filesystem::path& image,
                                                bool log_failures = true);

// The edition list of Get-WindowsEditions.ps1's JSON output (an array, or one bare object):
// elements without a readable index of at least 1 are left out. Fails on text that is not JSON.
std::vector<WindowsEdition> parse_windows_editions(const std::string& json_text);

// "x86", "ARM", "x64", "ARM64" for the image architecture codes 0, 5, 9 and 12, any other code
// as its number.
std::string architecture_name(long long code);

// The editions as wimlib reads them from an install image; an empty list where the engine is
// built without wimlib. Fails with the library's reason when the image cannot be read.
std::vector<WindowsEdition> read_wim_editions(const std::filesystem::path& image);

JsonObject editions_json(const std::vector<WindowsEdition>& editions);

}  // namespace tarnbeck

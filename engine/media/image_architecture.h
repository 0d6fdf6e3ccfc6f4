#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_files.h"
#include "base/settings.h"
#include "library/boot_image.h"
#include "platform/host.h"

namespace tarnbeck {

// The architecture the editions name, when they agree ("x64", "arm64", "x86", "arm"); "" for
// none or a mix.
std::string editions_architecture(const std::vector<WindowsEdition>& editions);

// What image.json's `architecture` should say for the image in `folder`: Windows media from
// their recorded editions, WIMs from the WIM's own images (wimlib, or Get-WindowsEditions.ps1
// on Windows), an EFI program from its PE machine field; "" when it cannot be told.
std::string detect_image_architecture(platform::Host& host, const std::filesystem::path& folder,
                                      const JsonObject& record);

// Records the architecture of one image folder's image.json where it can be told, and returns
// it ("" when it cannot be told); imports call it once their entry is complete.
std::string record_image_architecture(platform::Host& host, const std::filesystem::path& folder);

// The start-up repair: every catalog image without an architecture gets one where it can be
// told. Returns how many were filled in; never fails.
int fill_image_architectures(const Settings& settings, platform::Host& host);

}  // namespace tarnbeck

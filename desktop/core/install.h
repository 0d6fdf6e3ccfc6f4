#pragma once

#include <filesystem>
#include <string_view>

#include "core/failure.h"

namespace tarnbeck::desktop {

// The bytes the launcher carries: the payload archive (the install root as a deflate ZIP) and
// the logo bitmap.
struct CarriedFiles {
  std::string_view payload_zip;
  std::string_view logo_bmp;
};

// Prepares the install root: folders, logo, folder note, the payload when the engine program is
// missing, the first config.json, the version marker. Folder, logo and extraction failures are
// returned; the other steps ignore theirs. The engine program is written last (through a
// temporary name), so its presence means the whole payload was extracted.
Failure ensure_installed(const std::filesystem::path& root, const CarriedFiles& carried);

}  // namespace tarnbeck::desktop

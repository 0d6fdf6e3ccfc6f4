#pragma once

#include <vector>

#include "base/json_files.h"
#include "library/boot_image.h"
#include "signatures/secure_boot_readiness.h"

namespace tarnbeck {

// The status document's secure_boot member: the boot programs as just checked, and each catalog
// image's checked boot files as its image.json records them (an image never checked has none and
// checked ""), with `attention` counting the files the firmware loads that are 2011 only, not
// signed or unreadable.
JsonObject secure_boot_status(const std::vector<CheckedFile>& boot_programs, const std::vector<BootImage>& images);

}  // namespace tarnbeck

#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "base/settings.h"

namespace tarnbeck {

// A new ID for media or a diagnostic tool named `name`: its slug, else the slug with "-2", "-3"
// and so on, the first that neither the images folder nor the media root holds an entry of.
std::string next_media_id(const Settings& settings, const std::string& name);

// next_media_id claimed by creating its folder below `root` (the images folder or the media
// root), so two imports, in one process or two, never take one ID. Returns the ID and folder.
std::pair<std::string, std::filesystem::path> claim_media_id(const Settings& settings, const std::string& name,
                                                             const std::filesystem::path& root);

}  // namespace tarnbeck

#pragma once

#include <string>

#include "base/settings.h"

namespace tarnbeck {

// A new ID for media or a diagnostic tool named `name`: its slug, else the slug with "-2", "-3"
// and so on, the first that neither the images folder nor the media root holds an entry of.
std::string next_media_id(const Settings& settings, const std::string& name);

}  // namespace tarnbeck

#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/settings.h"
#include "library/boot_image.h"

namespace tarnbeck {

// The imported Windows installer that an operation works on: the catalog entry (disabled ones
// included) of type "windows_media" whose image ID or media ID equals `wanted`, or, without
// `wanted`, the one the user picks by number from a list printed on `out`. Fails with a message
// for the user when there is none to pick or the choice names none.
BootImage select_windows_media(const Settings& settings, const std::optional<std::string>& wanted, std::istream& in,
                               std::ostream& out);

// The media ID of a Windows installer entry: its recorded media_id, else its image ID.
std::string media_id_of(const BootImage& image);

}  // namespace tarnbeck

#pragma once

#include <iosfwd>
#include <utility>

#include "base/settings.h"
#include "platform/host.h"

namespace tarnbeck {

// Reads the editions of every imported Windows media again and stores a list that differs from
// the stored one and is not empty. Returns (updated, unchanged); unless quiet, prints the summary.
std::pair<int, int> refresh_media_metadata(const Settings& settings, platform::Host& host, bool quiet,
                                           std::ostream& out);

}  // namespace tarnbeck

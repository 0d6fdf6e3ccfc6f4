#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/settings.h"

namespace tarnbeck {

// Imports a bare boot.wim as a simple boot entry, asking on the console for what is not given.
// Returns the catalog folder's name. A file that already is an entry's boot.wim only has that
// entry's image.json rewritten.
std::string import_wim(const Settings& settings, const std::optional<std::string>& path,
                       const std::optional<std::string>& name, std::istream& in, std::ostream& out);

}  // namespace tarnbeck

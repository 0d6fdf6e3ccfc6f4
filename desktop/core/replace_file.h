#pragma once

#include <filesystem>

#include "core/failure.h"

namespace tarnbeck::desktop {

// Moves `source` to `target` in one step, replacing `target` when it exists (same volume).
Failure replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tarnbeck::desktop

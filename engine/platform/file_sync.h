#pragma once

#include <filesystem>
#include <system_error>

namespace tarnbeck::platform {

// Asks the system to write a file's content through to the disk, so that a power failure after
// the call cannot leave it shorter. The error of the system, or none.
std::error_code sync_file(const std::filesystem::path& file);

}  // namespace tarnbeck::platform

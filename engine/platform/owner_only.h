#pragma once

#include <filesystem>
#include <system_error>

namespace tarnbeck::platform {

// Lets only the owner read and write the file (or enter the folder): mode 0600 or 0700 where
// files have modes. On Windows the folder's inherited permissions stay, and secrets written
// there are protected with the Data Protection API instead. The error of the system, or none.
std::error_code make_owner_only(const std::filesystem::path& path);

}  // namespace tarnbeck::platform

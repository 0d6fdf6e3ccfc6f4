#pragma once

#include <filesystem>
#include <optional>

namespace tarnbeck::platform {

// A folder named by an environment variable (PROGRAMDATA, LOCALAPPDATA, APPDATA); nothing when
// the variable is not set. Windows reads the variable in UTF-16, so any folder name survives.
std::optional<std::filesystem::path> environment_folder(const char* name);

}  // namespace tarnbeck::platform

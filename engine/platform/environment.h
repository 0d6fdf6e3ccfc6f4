#pragma once

#include <filesystem>
#include <optional>

namespace tarnbeck::platform {

// A folder named by an environment variable (PROGRAMDATA, LOCALAPPDATA, APPDATA); nothing when
// the variable is not set. Windows reads the variable in UTF-16, so any folder name survives.
std::optional<std::filesystem::path> environment_folder(const char* name);

// The user's home folder, which a leading "~" in a typed path names: USERPROFILE on Windows,
// HOME elsewhere; nothing when it is unset or empty.
std::optional<std::filesystem::path> home_folder();

}  // namespace tarnbeck::platform

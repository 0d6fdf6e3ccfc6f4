#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnbeck::desktop {

// Paths are UTF-8 text inside the launcher; these convert at the std::filesystem boundary.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

}  // namespace tarnbeck::desktop

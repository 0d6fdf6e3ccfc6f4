#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnbeck {

// The existing file or folder below `folder` whose path parts ("sources/boot.wim") equal those
// of `relative` with ASCII letter case ignored, as Windows finds them; an exact name wins over
// one that differs in case. Nothing when no such entry exists.
std::optional<std::filesystem::path> find_ignoring_case(const std::filesystem::path& folder, std::string_view relative);

// find_ignoring_case limited to regular files.
std::optional<std::filesystem::path> find_file_ignoring_case(const std::filesystem::path& folder,
                                                             std::string_view relative);

}  // namespace tarnbeck

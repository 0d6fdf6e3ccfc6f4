#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnbeck {

// The real path (links followed) that a client's relative name names below a root, or nothing
// when it would leave the root. Backslashes count as slashes, leading slashes and empty or "."
// segments drop out, and any ".." refuses, as does a segment that is itself a drive or an
// absolute path. The root is resolved the same way; the name "" gives the root itself.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view name);

}  // namespace tarnbeck

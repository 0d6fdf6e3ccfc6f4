#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnbeck {

// The real path (links followed) that a client's relative name names below a root, or nothing
// when it would leave the root. Backslashes count as slashes, leading slashes and empty or "."
// segments drop out, and any ".." refuses, as does a segment that holds a NUL or is itself a
// drive or an absolute path. The root is resolved the same way; the name "" gives the root itself.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view name);

// The same below a root that is a real path already (what confined_path(root, "") gives), for a
// root resolved once and used for many names.
std::optional<std::filesystem::path> confined_path_in_real_root(const std::filesystem::path& real_root,
                                                                std::string_view name);

}  // namespace tarnbeck

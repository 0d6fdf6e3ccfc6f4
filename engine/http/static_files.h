#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnbeck {

// The regular file below the root that a raw URL path names, or nothing: the path is
// percent-decoded, backslashes count as slashes, any ".." refuses, and the real path (links
// followed) must stay inside the real root.
std::optional<std::filesystem::path> safe_static_path(const std::filesystem::path& root, const std::string& url_path);

// Media type by file extension; application/octet-stream for anything unknown or none.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace tarnbeck

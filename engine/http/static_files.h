#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnbeck {

// The regular file below the root that a raw URL path names, or nothing: the path is
// percent-decoded, backslashes count as slashes, any ".." refuses, and the real path (links
// followed) must stay inside the real root.
std::optional<std::filesystem::path> safe_static_path(const std::filesystem::path& root, const std::string& url_path);

// Media type by file extension, compared without case: the platform's table of media types,
// then a small built-in table for what it lacks; application/octet-stream for anything unknown,
// for no extension (wimboot, BCD) and for the boot files .wim, .efi and .sdi.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace tarnbeck

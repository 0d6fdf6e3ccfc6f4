#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

namespace tarnbeck::platform {

// Creates `file` for writing in binary mode; it must not exist yet, and a link in its place is
// never followed. Where files have modes, `mode` is the file's mode from its first byte, exactly
// (the process's umask does not narrow it); without one the system's default for new files
// applies. Windows files have no modes. Null with the system's reason in `error` when the file
// cannot be created.
std::unique_ptr<std::ostream> create_new_file(const std::filesystem::path& file,
                                              std::optional<std::filesystem::perms> mode, std::error_code& error);

}  // namespace tarnbeck::platform

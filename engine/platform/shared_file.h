#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <system_error>

namespace tarnbeck::platform {

// Files are rewritten by writing a temporary file and renaming it over the old one, while other
// threads and processes may be reading the old one. These two calls keep both sides working.

// Opens a file for reading in binary mode. On Windows the file is shared for reading, writing
// and deletion (std::ifstream shares no deletion), so a reader never stops a rename over the
// file. Null with the system's reason in `error` when the file cannot be opened.
std::unique_ptr<std::istream> open_for_reading(const std::filesystem::path& file, std::error_code& error);

// Moves `source` over `target` in one step (same folder), replacing it even while readers
// opened with open_for_reading hold it. On Windows: a rename with POSIX semantics where the
// system has it; otherwise, and while some other program holds the target without delete
// sharing, a replacing move retried for about a second. The system's reason, or none.
std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tarnbeck::platform

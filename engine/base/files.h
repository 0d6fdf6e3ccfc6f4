#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarnbeck {

// Sum of the sizes of all files below the folder; links to folders are not descended and
// files whose size cannot be read are skipped.
std::uint64_t folder_size(const std::filesystem::path& folder);

// Removes a file, or a folder with everything below it; links are removed, never followed.
// Each entry is tried once, so a file still open elsewhere leaves its folder standing and the
// first failure in `error`. (MinGW's std::filesystem::remove_all never returns when a file in
// a subfolder is still open on Windows: the name stays listed until the last handle closes.)
// Returns the number of entries removed; a path that does not exist is no error.
std::uintmax_t remove_tree(const std::filesystem::path& path, std::error_code& error);

// SHA-256 of the file's content as 64 lower-case hexadecimal digits, read in 1 MiB pieces.
std::string file_sha256(const std::filesystem::path& file);

}  // namespace tarnbeck

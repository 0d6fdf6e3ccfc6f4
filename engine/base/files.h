#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnbeck {

// Sum of the sizes of all files below the folder; links to folders are not descended and
// files whose size cannot be read are skipped.
std::uint64_t folder_size(const std::filesystem::path& folder);

// SHA-256 of the file's content as 64 lower-case hexadecimal digits, read in 1 MiB pieces.
std::string file_sha256(const std::filesystem::path& file);

}  // namespace tarnbeck

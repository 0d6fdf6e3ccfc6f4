#pragma once

#include <filesystem>

namespace tarnbeck {

// Copies the file with its modification time to the target, replacing it. The bytes go to a
// temporary file beside the target, which then takes the target's name, so the target is never
// seen half-written; after a failure the temporary file is gone and the target is as it was.
void copy_file_whole(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves the file to the target, replacing it, with the same guarantee: a rename where both lie on
// one volume, else a whole copy followed by removing the source.
void move_file_whole(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tarnbeck

#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarnbeck {

// The subfolders of a catalog root whose names are catalog IDs, as (ID, folder) pairs ordered by
// lower-cased name. Creates the root when missing.
std::vector<std::pair<std::string, std::filesystem::path>> catalog_folders(const std::filesystem::path& root);

}  // namespace tarnbeck

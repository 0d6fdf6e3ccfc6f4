#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_files.h"
#include "base/settings.h"

namespace tarnbeck {

// One application bundle: a folder below app_bundles_root with bundle.json and its installers.
struct AppBundle {
  std::string bundle_id;
  std::string name;
  std::string description;
  std::filesystem::path folder;
  std::vector<JsonObject> installers;  // the elements of "installers" that are objects, unchanged
};

// Bundles whose bundle.json loads as an object, ordered by lower-cased folder name.
std::vector<AppBundle> scan_app_bundles(const Settings& settings);

// The scanned bundle with that ID, or nothing.
std::optional<AppBundle> find_app_bundle(const Settings& settings, const std::string& bundle_id);

}  // namespace tarnbeck

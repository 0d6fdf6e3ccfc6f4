/*
 * Reads application bundles from their folders on disk. scan_app_bundles takes the folders in the
 * order catalog_folders gives them, loads each bundle.json and lets read_bundle fill the gaps;
 * find_app_bundle searches a fresh scan, so it sees changes on disk at the cost of reading every
 * manifest.
 */
#include "library/app_bundle.h"

#include "library/boot_image.h"
#include "library/catalog_folders.h"

namespace tarnbeck {
namespace {

// A member that is absent, null, false, 0 or the empty text counts as missing.
std::string text_or(const JsonObject& record, const char* key, const std::string& fallback) {
  auto found = record.find(key);
  return found == record.end() || !json_truthy(*found) ? fallback : json_text(*found);
}

AppBundle read_bundle(const JsonObject& record, const std::string& bundle_id, const std::filesystem::path& folder) {
  AppBundle bundle;
  bundle.bundle_id = bundle_id;
  bundle.folder = folder;
  bundle.name = text_or(record, "name", derived_name(bundle_id));
  bundle.description = text_or(record, "description", "");
  auto installers = record.find("installers");
  // A value that is not a list leaves the bundle without installers instead of rejecting it.
  if (installers != record.end() && installers->is_array())
    for (const auto& entry : *installers)
      if (entry.is_object()) bundle.installers.push_back(entry);
  return bundle;
}

}  // namespace

std::vector<AppBundle> scan_app_bundles(const Settings& settings) {
  std::vector<AppBundle> bundles;
  for (const auto& [id, folder] : catalog_folders(settings.app_bundles_root())) {
    JsonObject record = load_json_object(folder / "bundle.json");
    // An empty record drops the folder, so a manifest of just {} is not listed either.
    if (!record.empty()) bundles.push_back(read_bundle(record, id, folder));
  }
  return bundles;
}

std::optional<AppBundle> find_app_bundle(const Settings& settings, const std::string& bundle_id) {
  for (auto& bundle : scan_app_bundles(settings))
    if (bundle.bundle_id == bundle_id) return bundle;
  return std::nullopt;
}

}  // namespace tarnbeck

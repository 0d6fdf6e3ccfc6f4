/*
 * Walks the image catalog, reads the editions of each Windows media folder anew and writes a
 * changed list to two places: the catalog's image.json and the media folder's own record. Entries
 * of another type, or without a usable media folder, are skipped and counted in neither total.
 * Unless quiet, a signature check and a summary line follow.
 */
#include "media/media_refresh.h"

#include <ostream>

#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "library/boot_image.h"
#include "library/catalog_folders.h"
#include "media/image_architecture.h"
#include "media/image_signatures.h"
#include "media/windows_editions.h"

namespace tarnbeck {

namespace fs = std::filesystem;

std::pair<int, int> refresh_media_metadata(const Settings& settings, platform::Host& host, bool quiet,
                                           std::ostream& out) {
  const fs::path images = settings.http_root() / "images";
  const fs::path media_root = settings.windows_media_root();
  std::error_code error;
  // With either folder absent there is nothing to match up, so this returns before the signature
  // check and prints no summary, even when not quiet.
  if (!fs::is_directory(images, error) || !fs::is_directory(media_root, error)) return {0, 0};
  int updated = 0, unchanged = 0;
  for (const auto& [image_id, folder] : catalog_folders(images)) {
    fs::path image_file = folder / "image.json";
    JsonObject image = load_json_object(image_file);
    if (!image.contains("type") || image["type"] != "windows_media") continue;
    std::string media_id = image_id;
    // The catalog folder's name stands in for a media_id that is absent, empty or not a string.
    if (auto id = image.find("media_id"); id != image.end() && id->is_string() && !id->get<std::string>().empty())
      media_id = id->get<std::string>();
    if (!is_catalog_id(media_id)) continue;  // a hand-edited record must not lead outside the media root
    fs::path media_folder = media_root / utf8_path(media_id);
    if (!fs::is_directory(media_folder, error)) continue;

    const std::vector<WindowsEdition> found = discover_windows_editions(host, media_folder);
    JsonObject editions = editions_json(found);
    const std::string architecture = editions_architecture(found);
    const bool new_architecture = !architecture.empty() && image.value("architecture", "") != architecture;
    if (!architecture.empty()) image["architecture"] = architecture;
    // An empty list never replaces a stored one. A new architecture is still saved here, yet the
    // image counts as unchanged, since the totals follow the editions alone.
    if (editions.empty() || (image.contains("editions") && image["editions"] == editions)) {
      if (new_architecture) save_json_object(image_file, image);
      ++unchanged;
      continue;
    }
    image["editions"] = editions;
    // Defaults go in only where the key is absent, so a category or driver packs already stored
    // survive.
    if (!image.contains("category")) image["category"] = "windows";
    if (!image.contains("driver_packs")) image["driver_packs"] = JsonObject::array();
    save_json_object(image_file, image);
    fs::path record_file = media_folder / "tarnbeck-media.json";
    JsonObject record = load_json_object(record_file);
    // Replaces just this key; the record's other fields are kept.
    record["editions"] = editions;
    save_json_object(record_file, record);
    ++updated;
    std::string name = image.contains("name") && image["name"].is_string() ? image["name"].get<std::string>() : "";
    log::info("Detected " + std::to_string(editions.size()) + " Windows editions for " +
              (name.empty() ? media_id : name));
  }
  // Reading the boot managers out of every boot WIM is too slow for each server start.
  if (!quiet) refresh_image_signatures(settings, host, out);
  if (!quiet)
    out << "Windows media refresh complete: " << updated << " updated, " << unchanged << " unchanged." << std::endl;
  return {updated, unchanged};
}

}  // namespace tarnbeck

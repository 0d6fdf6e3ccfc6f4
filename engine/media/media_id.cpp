/*
 * Finds a free media ID by probing names, then claims it by creating its folder. The probe alone
 * reserves nothing, so claim_media_id repeats it until a folder creation succeeds.
 */
#include "media/media_id.h"

#include <filesystem>

#include "base/paths.h"
#include "base/text.h"
#include "media/import_lock.h"

namespace tarnbeck {
namespace {

// Looks at the entry itself, so a dangling link counts as taken, and so does a plain file of that
// name.
bool taken(const std::filesystem::path& folder, const std::string& id) {
  std::error_code error;
  return std::filesystem::symlink_status(folder / id, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::mutex& import_lock() {
  static std::mutex lock;
  return lock;
}

std::string next_media_id(const Settings& settings, const std::string& name) {
  const std::string base = slugify(name);
  const std::filesystem::path images = settings.http_root() / "images";
  const std::filesystem::path media = settings.windows_media_root();
  std::string candidate = base;
  for (long long suffix = 2; taken(images, candidate) || taken(media, candidate); ++suffix)
    candidate = base + "-" + std::to_string(suffix);
  return candidate;
}

std::pair<std::string, std::filesystem::path> claim_media_id(const Settings& settings, const std::string& name,
                                                             const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  for (;;) {
    std::string id = next_media_id(settings, name);
    std::filesystem::path folder = root / utf8_path(id);
    // create_directory returns false when the folder appeared after the probe; the next round then
    // sees it as taken and tries a later suffix.
    if (std::filesystem::create_directory(folder)) return {id, folder};
  }
}

}  // namespace tarnbeck

/*
 * Lists the catalog entries below a root folder: subfolders whose names pass is_catalog_id, sorted
 * without regard to ASCII case.
 */
#include "library/catalog_folders.h"

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "library/boot_image.h"

namespace tarnbeck {

std::vector<std::pair<std::string, std::filesystem::path>> catalog_folders(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  // A root that cannot be opened yields an empty list instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    std::string name = path_text(entry.path().filename());
    std::error_code type_error;
    if (is_catalog_id(name) && entry.is_directory(type_error)) folders.emplace_back(name, entry.path());
  }
  // Names that differ only in case compare equal and keep their listing order.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return to_lower_ascii(a.first) < to_lower_ascii(b.first); });
  return folders;
}

}  // namespace tarnbeck

/*
 * Extracts the boot manager files of one WIM image into a folder with wimlib. Each path is first
 * resolved part by part without regard to letter case, since the image may spell it differently;
 * the extracted file then gets the wanted name back. A file the image lacks is skipped, while an
 * open or extraction error throws.
 */
#include <wimlib.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "media/wim_boot_managers.h"

namespace tarnbeck {
namespace {

struct Listing {
  std::string wanted;  // lower case
  std::string found;
};

// Called by wimlib for each child of a directory. It returns 0 even after a match, because a
// nonzero value would end the walk and come back as its result; the empty check keeps the first
// match.
int match_child(const wimlib_dir_entry* entry, void* context) {
  auto* listing = static_cast<Listing*>(context);
  if (listing->found.empty() && to_lower_ascii(entry->filename) == listing->wanted) listing->found = entry->filename;
  return 0;
}

// The path inside the image with each part's own letter case ("/Windows/Boot/EFI/bootmgfw.efi"),
// or "" when a part is missing.
std::string image_path(WIMStruct* wim, int index, const std::string& wanted) {
  std::string path;
  std::size_t start = 0;
  // For "Windows/Boot/x.efi" the slash at 7 yields "Windows" and start 8, the slash at 12 yields
  // "Boot" and start 13, and the last part ends the loop. A leading slash would give an empty
  // part, so wanted must not have one.
  while (start < wanted.size()) {
    std::size_t slash = wanted.find('/', start);
    std::string part = wanted.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    Listing listing{to_lower_ascii(part), ""};
    const std::string parent = path.empty() ? "/" : path;
    if (wimlib_iterate_dir_tree(wim, index, parent.c_str(), WIMLIB_ITERATE_DIR_TREE_FLAG_CHILDREN, match_child,
                                &listing) != 0 ||
        listing.found.empty())
      return "";
    path += "/" + listing.found;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

}  // namespace

void extract_wim_boot_managers(const std::filesystem::path& wim, int index, const std::filesystem::path& folder) {
  WIMStruct* opened = nullptr;
  int code = wimlib_open_wim(path_text(wim).c_str(), 0, &opened);
  if (code != 0) throw std::runtime_error(wimlib_get_error_string(static_cast<wimlib_error_code>(code)));
  // Frees the WIM on each way out, including the throws below.
  std::unique_ptr<WIMStruct, void (*)(WIMStruct*)> owned(opened, wimlib_free);
  wimlib_wim_info info{};
  wimlib_get_wim_info(opened, &info);
  // Image numbers start at 1; one out of range falls back to the first image.
  if (index < 1 || index > static_cast<int>(info.image_count)) index = 1;
  for (const char* wanted : {wim_boot_manager_path, wim_boot_manager_ex_path}) {
    const std::string path = image_path(opened, index, wanted);
    if (path.empty()) continue;
    const char* list[] = {path.c_str()};
    // Puts the file directly into folder, not under its path in the image; the rename below relies
    // on that.
    code = wimlib_extract_paths(opened, index, path_text(folder).c_str(), list, 1,
                                WIMLIB_EXTRACT_FLAG_NO_PRESERVE_DIR_STRUCTURE | WIMLIB_EXTRACT_FLAG_NO_ACLS);
    if (code != 0) throw std::runtime_error(wimlib_get_error_string(static_cast<wimlib_error_code>(code)));
    // Under the name the caller looks for, whatever the letter case inside the image.
    const std::string wanted_name = std::string(wanted).substr(std::string(wanted).rfind('/') + 1);
    const std::string found_name = path.substr(path.rfind('/') + 1);
    if (found_name != wanted_name) std::filesystem::rename(folder / found_name, folder / wanted_name);
  }
}

}  // namespace tarnbeck

/*
 * Turns a single boot.wim into a catalog folder under images. The source and menu name are settled
 * first, then a folder is chosen, the WIM is put there and image.json is written last. same_file
 * decides both whether an existing folder may be reused and whether there is anything to copy.
 */
#include "media/wim_import.h"

#include <istream>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "base/console_prompt.h"
#include "base/json_files.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// Compares the files themselves, not the spelling of the paths. An error, such as a file that does
// not exist, counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

}  // namespace

std::string import_wim(const Settings& settings, const std::optional<std::string>& path,
                       const std::optional<std::string>& name, std::istream& in, std::ostream& out) {
  std::string answer = path ? *path : ask("Path to boot.wim: ", in, out);
  fs::path source = user_path(unquoted_answer(answer));
  std::error_code error;
  if (!fs::is_regular_file(source, error)) throw std::runtime_error("boot.wim was not found: " + path_text(source));

  std::string menu_name = name ? *name : ask("Menu name (for example Windows 11 Setup): ", in, out);
  menu_name = trim(menu_name);
  // An empty answer takes the folder's name: media/Win11/boot.wim becomes "Win11".
  if (menu_name.empty()) menu_name = path_text(source.parent_path().filename());

  const std::string slug = slugify(menu_name);
  const fs::path images = settings.http_root() / "images";
  fs::path folder = images / slug;
  // With "win11" taken by another WIM, win11-2 and then win11-3 are tried, until a name is free or
  // its folder already holds this very source.
  for (long long suffix = 2; fs::exists(folder, error) && !same_file(folder / "boot.wim", source); ++suffix)
    folder = images / (slug + "-" + std::to_string(suffix));

  fs::create_directories(folder);
  fs::path target = folder / "boot.wim";
  if (!same_file(target, source)) {
    out << "Copying " << path_text(source) << " to " << path_text(target) << " ..." << std::endl;
    // Copied under a temporary name first, so an interrupted copy never looks like an entry.
    fs::path partial = folder / "boot.wim.partial";
    try {
      fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
      fs::last_write_time(partial, fs::last_write_time(source));
      if (std::error_code replaced = platform::replace_file(partial, target))
        throw std::system_error(replaced, "Could not replace " + path_text(target));
    } catch (...) {
      // The error code form keeps the copy's own exception as the one rethrown.
      fs::remove(partial, error);
      throw;
    }
  }
  JsonObject image;
  image["name"] = menu_name;
  image["description"] = "Imported WinPE / Windows boot image";
  image["enabled"] = true;
  image["type"] = "wim";
  save_json_object(folder / "image.json", image);
  out << "Imported as '" << path_text(folder.filename()) << "'. Restart is not required; refresh the PXE menu."
      << std::endl;
  // Taken from the folder, since the slug alone would lack a suffix such as "-2".
  return path_text(folder.filename());
}

}  // namespace tarnbeck

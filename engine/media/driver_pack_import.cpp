/*
 * Leads a driver pack from the user's folder to a recorded injection. The questions and the
 * refusals of a folder, a media or an ID come before the first write; then the pack is copied, the
 * script changes the media copy's images, the catalog's boot.wim is brought level and image.json
 * is written last. The media ID ties these places together, as it names the folder under both the
 * drivers root and the media root. A failed copy removes the new pack folder, while a failed
 * injection keeps it and leaves image.json alone.
 */
#include "media/driver_pack_import.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "base/case_blind_path.h"
#include "base/clock_text.h"
#include "base/files.h"
#include "base/console_prompt.h"
#include "base/json_files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/tool_script.h"
#include "library/boot_image.h"
#include "library/windows_media_picker.h"
#include "media/tree_copy.h"
#include "media/whole_file_copy.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// Number of .inf files in the folder and all its subfolders; 0 when it is not a folder.
std::size_t count_inf_files(const fs::path& folder) {
  std::error_code error;
  // A path to a single .inf file also ends here and counts as 0.
  if (!fs::is_directory(folder, error)) return 0;
  std::size_t count = 0;
  // Folders that may not be read are skipped; other errors of the walk itself throw. Extensions
  // are compared in lower case, so "E1D.INF" counts.
  for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file(error) && to_lower_ascii(path_text(entry.path().extension())) == ".inf") ++count;
  return count;
}

std::string folder_name(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // "x/drv/" has an empty last part, so its parent "x/drv" supplies the name "drv".
  if (!normal.has_filename()) normal = normal.parent_path();
  return path_text(normal.filename());
}

// The media ID names folders of the drivers and media roots, so it must stay a plain name.
std::string checked_media_id(const BootImage& image) {
  std::string media_id = media_id_of(image);
  // The two dot names are refused on their own, since as path parts they mean the root itself and
  // its parent.
  if (!is_catalog_id(media_id) || media_id == "." || media_id == "..")
    throw std::runtime_error("The media ID of '" + image.name + "' is not a valid folder name: " + media_id);
  return media_id;
}

// True when `folder` is `outer` or lies below it. weakly_canonical also takes paths whose last
// parts do not exist yet, which the pack folder of a first import needs.
bool inside(const fs::path& folder, const fs::path& outer) {
  std::error_code folder_error, outer_error;
  fs::path a = fs::weakly_canonical(folder, folder_error);
  fs::path b = fs::weakly_canonical(outer, outer_error);
  if (folder_error || outer_error) return false;
  if (!b.has_filename()) b = b.parent_path();  // a path ending in a separator has an empty last part
  // Compares whole path parts, so "/a/bc" is not inside "/a/b". If all parts of `b` are matched,
  // `end` reaches its end.
  auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Anything else, an empty answer included, means no.
bool yes(const std::string& answer) {
  std::string text = to_lower_ascii(trim(answer));
  return text == "y" || text == "yes";
}

// The pack's folder, claimed by creating it: the slug, else the slug with "-2", "-3" and so on.
std::pair<std::string, fs::path> claim_pack_folder(const fs::path& media_packs, const std::string& slug) {
  fs::create_directories(media_packs);
  std::string pack_id = slug;
  // create_directory returns false for a folder that already exists, so testing and claiming are
  // one step and two imports cannot get the same folder. With "drv" and "drv-2" taken, the third
  // try claims "drv-3".
  for (long long suffix = 2; !fs::create_directory(media_packs / utf8_path(pack_id)); ++suffix)
    pack_id = slug + "-" + std::to_string(suffix);
  return {pack_id, media_packs / utf8_path(pack_id)};
}

std::string shown(fs::path path) { return path_text(path.make_preferred()); }

void record_pack(const BootImage& image, const std::string& pack_id, const std::string& name, std::size_t inf_count,
                 bool install_injected) {
  const fs::path record_file = image.folder / "image.json";
  // The file is read afresh and saved whole, so its other members are kept.
  JsonObject record = load_json_object(record_file);
  // A missing member, or one of another type, is replaced by an empty array, because push_back
  // below needs an array.
  if (!record.contains("driver_packs") || !record["driver_packs"].is_array())
    record["driver_packs"] = JsonObject::array();
  JsonObject pack;
  pack["id"] = pack_id;
  pack["name"] = name;
  pack["inf_count"] = inf_count;
  // True without a test, because the caller gets here only after the script has succeeded, and the
  // script is always given the boot image.
  pack["boot_injected"] = true;
  pack["install_injected"] = install_injected;
  pack["imported"] = local_stamp(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
  record["driver_packs"].push_back(std::move(pack));
  save_json_object(record_file, record);
}

}  // namespace

void import_driver_pack(const Settings& settings, platform::Host& host, const std::optional<std::string>& folder,
                        const std::optional<std::string>& media, bool inject_install, std::istream& in,
                        std::ostream& out) {
  if (!host.is_windows()) throw std::runtime_error("Driver injection must run on Windows as Administrator");
  const std::string answer = folder ? *folder : ask("Folder containing extracted .inf drivers: ", in, out);
  const fs::path source = user_path(unquoted_answer(answer));
  // Counted before the other questions, so a folder without drivers is refused early; the number
  // is also what image.json records.
  const std::size_t inf_count = count_inf_files(source);
  if (inf_count == 0) throw std::runtime_error("No .inf driver files were found in that folder");

  const BootImage image = select_windows_media(settings, media, in, out);
  const std::string media_id = checked_media_id(image);
  const std::string default_name = folder_name(source);
  std::string name = trim(ask("Driver pack name [" + default_name + "]: ", in, out));
  if (name.empty()) name = default_name;
  // With `inject_install` set, the right side is not evaluated and the question is not asked.
  bool install =
      inject_install || yes(ask("Also inject into every install.wim edition? This is slow. [y/N]: ", in, out));

  const fs::path media_packs = settings.drivers_root() / utf8_path(media_id);
  // Otherwise the copy's target would lie within the tree being copied. Choosing the app folder is
  // such a case, as it holds data/drivers.
  if (inside(media_packs, source))
    throw std::runtime_error("That folder holds the drivers root " + shown(settings.drivers_root()) +
                             "; choose the folder of the extracted drivers");
  // The slug names only the folder; the record keeps the name as entered, such as "Storage Pack"
  // beside "storage-pack".
  const auto [pack_id, pack_folder] = claim_pack_folder(media_packs, slugify(name));
  out << "Copying " << inf_count << " driver INF files and related files..." << std::endl;
  try {
    copy_tree(source, pack_folder, out);
  } catch (...) {
    // The error code keeps a failed clean-up from replacing the copy's own exception, which is
    // thrown on. The folder was newly claimed, so no earlier pack is touched.
    std::error_code ignored;
    remove_tree(pack_folder, ignored);
    throw;
  }

  // Media copied from an ISO keep the ISO's names, upper case ones included.
  const fs::path media_folder = settings.windows_media_root() / utf8_path(media_id);
  auto media_file = [&media_folder](const char* relative) {
    // When nothing matches, the usual spelling is returned, and for install.wim the file test
    // below then fails as it should.
    return find_file_ignoring_case(media_folder, relative).value_or(media_folder / utf8_path(relative));
  };
  const fs::path boot_wim = media_file("sources/boot.wim");
  const fs::path install_wim = media_file("sources/install.wim");
  std::error_code error;
  // Not an error: the boot image is still injected. Clearing `install` leaves out the script's
  // install arguments and makes the record say false.
  if (install && !fs::is_regular_file(install_wim, error)) {
    out << "This media uses install.esd or split SWM files; installed-OS injection is being skipped." << std::endl;
    install = false;
  }
  std::vector<std::string> parameters = {"-BootWim",         shown(boot_wim), "-DriverPath",
                                         shown(pack_folder), "-MountRoot",    shown(app_dir() / "data" / "mount")};
  if (install) parameters.insert(parameters.end(), {"-InstallWim", shown(install_wim), "-InjectInstall"});
  platform::ProcessRequest request = tool_script_request("Inject-Drivers.ps1", parameters);
  request.capture_output = false;
  // Throwing here skips the catalog's WIM and the record, but the copied pack stays in its folder.
  if (host.run(request).exit_code != 0)
    throw std::runtime_error("DISM driver injection failed. Existing .tarnbeck-backup files were retained.");

  // The catalog's boot.wim is normally a hard link to the media copy's and changed with it.
  const fs::path catalog_wim = image.folder / "boot.wim";
  // Two names of one file need no copy. A comparison that fails, for instance because the catalog
  // has no boot.wim, counts as different and leads to the copy.
  if (!fs::equivalent(catalog_wim, boot_wim, error) || error) copy_file_whole(boot_wim, catalog_wim);

  record_pack(image, pack_id, name, inf_count, install);
  out << "Driver pack '" << name << "' was injected successfully.\n"
      << "The original WIM is preserved beside it with a .tarnbeck-backup suffix." << std::endl;
}

}  // namespace tarnbeck

/*
 * Imports Windows installation media from an ISO or a folder as two folders sharing one id: the
 * full copy under windows_media_root and a catalog entry under images. The source is opened and
 * validated, an id is claimed and the files are copied; a failure while copying removes both
 * folders. Only then is an ISO mounted here dismounted, and editions, architecture and signatures
 * are recorded for the finished entry. source_ carries what was opened from step to step, and the
 * import lock is held throughout.
 */
#include "media/windows_media_import.h"

#include <ctime>
#include <istream>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

#include "base/case_blind_path.h"
#include "base/clock_text.h"
#include "base/console_prompt.h"
#include "base/files.h"
#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/remedy.h"
#include "base/text.h"
#include "media/image_architecture.h"
#include "media/image_signatures.h"
#include "media/import_lock.h"
#include "media/iso_image_reader.h"
#include "media/iso_mount.h"
#include "media/media_id.h"
#include "media/tree_copy.h"
#include "media/windows_editions.h"
#include "media/windows_media_layout.h"
#include "share/windows_share.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr const char* media_description = "Complete Windows installation media over the Tarnbeck read-only share";

// The extension's letter case does not matter. A folder whose name ends in .iso is not a regular
// file and is treated as extracted media.
bool is_iso_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && to_lower_ascii(path_text(path.extension())) == ".iso";
}

// The folder's own name; a drive or file system root has none.
std::string folder_name(const fs::path& folder) {
  // "media/win11/" ends in a separator and so has no file name; its parent path gives "win11". A
  // root stays a root and gives "".
  fs::path normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  if (normal == normal.root_path()) return "";
  return path_text(normal.filename());
}

// The view of an ISO's file list that the media checks need, with paths shown inside the ISO.
MediaTreeView iso_view(IsoImageReader& reader, const fs::path& iso) {
  // The functions keep a reference to the reader, so the view must not outlive it; the ISO's path
  // is copied.
  MediaTreeView view;
  view.shown = [iso](const std::string& relative) { return path_text(iso) + "/" + relative; };
  view.has_file = [&reader](const std::string& relative) {
    const std::string wanted = to_lower_ascii(relative);
    for (const auto& file : reader.files())
      if (to_lower_ascii(file) == wanted) return true;
    return false;
  };
  // Names directly inside sources only: "sources/install.wim" gives "install.wim", while
  // "sources/en-us/setup.mui" has a second slash and is left out.
  view.source_files = [&reader] {
    std::vector<std::string> names;
    for (const auto& file : reader.files())
      if (to_lower_ascii(file.substr(0, 8)) == "sources/" && file.find('/', 8) == std::string::npos)
        names.push_back(file.substr(8));
    return names;
  };
  return view;
}

// Called while another exception is on its way, so a failed removal must not replace it.
void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  remove_tree(folder, ignored);
}

// The catalog's boot.wim is a hard link to the media copy's, so driver injection changes both;
// where the file system cannot link, a copy with its times. The copy keeps the media's own
// letter case, which the checks before it accepted.
void place_boot_wim(const fs::path& media_folder, const fs::path& image_folder) {
  std::optional<fs::path> found = find_file_ignoring_case(media_folder, "sources/boot.wim");
  if (!found) throw std::runtime_error("The copied media has no sources/boot.wim: " + path_text(media_folder));
  const fs::path& source = *found;
  fs::path target = image_folder / "boot.wim";
  // create_hard_link fails when the name is taken, so an earlier boot.wim has to go first.
  fs::remove(target);
  std::error_code link_error;
  fs::create_hard_link(source, target, link_error);
  if (!link_error) return;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::last_write_time(target, fs::last_write_time(source));
}

// open_source fills either `reader` or `folder`, and later steps test `reader` to tell the two
// apart. `mounted` goes together with `folder`, which is then the root of the mounted ISO.
struct MediaSource {
  fs::path origin;                       // what the user named
  fs::path folder;                       // the media tree on disk, when there is one
  std::optional<IsoImageReader> reader;  // the ISO read without mounting it
  std::optional<MountedIso> mounted;     // the ISO attached through Windows
  std::string default_name;
};

class WindowsMediaImport {
 public:
  WindowsMediaImport(Settings& settings, platform::Host& host, std::istream& in, std::ostream& out)
      : settings_(settings), host_(host), in_(in), out_(out) {}

  // `automatic` only silences the message about detected editions; a missing path or name is still
  // asked for.
  std::string run(const std::optional<std::string>& path, const std::optional<std::string>& name, bool automatic) {
    fs::path media_root = settings_.windows_media_root();
    std::string answer =
        path ? *path : ask("Path to Windows ISO, mounted ISO drive, or extracted media folder: ", in_, out_);
    source_.origin = user_path(unquoted_answer(answer));
    std::string media_id;
    // The ISO is dismounted on both ways out, after a failure as well as after success, and the
    // failure itself is passed on.
    try {
      media_id = import_tree(name);
    } catch (...) {
      dismount_if_mounted_here();
      throw;
    }
    dismount_if_mounted_here();

    std::error_code error;
    if (!fs::is_directory(media_root / utf8_path(media_id), error))
      throw std::runtime_error("Tarnbeck could not identify the newly imported Windows media");
    // Has to follow import_tree, because it loads and extends the JSON files saved there.
    record_editions(media_root / utf8_path(media_id), media_id, automatic);
    record_image_architecture(host_, settings_.http_root() / "images" / utf8_path(media_id));
    record_signatures(media_root / utf8_path(media_id), media_id);
    return media_id;
  }

 private:
  std::string import_tree(const std::optional<std::string>& given_name) {
    open_source();
    // Validated before a name is asked for or an id claimed, so unsuitable media is turned away
    // before anything is copied. An ISO behind a reader has no tree on disk and is checked through
    // its file list.
    if (source_.reader)
      validate_media_tree(iso_view(*source_.reader, source_.origin));
    else
      validate_windows_media(source_.folder);

    std::string menu_name = given_name ? trim(*given_name) : "";
    // The suggestion in brackets is taken when the answer is blank.
    if (!given_name) {
      menu_name = trim(ask("Menu name [" + source_.default_name + "]: ", in_, out_));
      if (menu_name.empty()) menu_name = source_.default_name;
    }
    std::string media_id = claim_media_id(settings_, menu_name, settings_.windows_media_root()).first;
    std::uint64_t bytes = copy_into_library(media_id, menu_name);

    // By now the media and its entry are complete, so a share that cannot be configured is kept as
    // text and shown as a warning after the success message, and the import still counts.
    std::string share_warning;
    try {
      configure_windows_share(settings_, host_, false, out_);
    } catch (const std::exception& e) {
      share_warning = e.what();
    }
    out_ << "\nImported '" << menu_name << "' as a complete network installer (" << human_size(bytes) << ")."
         << std::endl;
    if (!share_warning.empty()) {
      out_ << "WARNING: " << share_warning << "\n"
           << "The media was kept. " << remedy_text(Remedy::repair_share_for_media, host_.is_windows()) << std::endl;
    }
    out_ << "Restart is not required. Select Refresh menu on the PXE client." << std::endl;
    return media_id;
  }

  void open_source() {
    const fs::path& origin = source_.origin;
    if (is_iso_file(origin)) {
      source_.default_name = path_text(origin.stem());
      if (host_.is_windows()) {
        out_ << "Mounting " << path_text(origin.filename()) << "..." << std::endl;
        // Stored in source_ at once, so run can dismount the ISO if a later step throws.
        source_.mounted = mount_iso(host_, origin);
        source_.folder = source_.mounted->root;
      } else {
        out_ << "Reading " << path_text(origin.filename()) << " with 7-Zip..." << std::endl;
        source_.reader.emplace(host_, origin);
      }
      return;
    }
    source_.folder = origin;
    source_.default_name = folder_name(origin);
    // Reached for a drive root, which has no name to offer.
    if (source_.default_name.empty()) source_.default_name = "Windows Setup";
  }

  // The media copy and its catalog entry, both whole or, after any failure, neither.
  std::uint64_t copy_into_library(const std::string& media_id, const std::string& menu_name) {
    fs::path media_folder = settings_.windows_media_root() / utf8_path(media_id);
    fs::path image_folder = settings_.http_root() / "images" / utf8_path(media_id);
    // Covers everything from the first copied byte to the last JSON file, since a failure at any
    // point may leave either folder partly filled.
    try {
      if (source_.reader) {
        out_ << "Copying complete Windows installation media..." << std::endl;
        source_.reader->extract_to(media_folder);
      } else {
        copy_windows_media(host_, source_.folder, media_folder, out_);
      }
      // Measured before tarnbeck-media.json is written, so the size covers the media's files
      // without that record.
      std::uint64_t bytes = folder_size(media_folder);
      fs::create_directories(image_folder);
      place_boot_wim(media_folder, image_folder);
      JsonObject image;
      image["name"] = menu_name;
      image["description"] = media_description;
      image["enabled"] = true;
      image["type"] = "windows_media";
      image["media_id"] = media_id;
      image["media_bytes"] = bytes;
      save_json_object(image_folder / "image.json", image);
      JsonObject record;
      record["id"] = media_id;
      record["name"] = menu_name;
      record["bytes"] = bytes;
      record["source"] = path_text(source_.origin);
      record["imported"] = local_stamp(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
      save_json_object(media_folder / "tarnbeck-media.json", record);
      return bytes;
    } catch (...) {
      remove_quietly(media_folder);
      remove_quietly(image_folder);
      throw;
    }
  }

  void dismount_if_mounted_here() {
    // An ISO that was already attached before the import has `mounted_here` false and stays
    // attached.
    if (!source_.mounted || !source_.mounted->mounted_here) return;
    out_ << "Dismounting " << path_text(source_.origin.filename()) << "..." << std::endl;
    dismount_iso(host_, source_.origin);
    // A further call then finds nothing to dismount.
    source_.mounted.reset();
  }

  void record_editions(const fs::path& media_folder, const std::string& media_id, bool automatic) {
    std::vector<WindowsEdition> editions = discover_windows_editions(host_, media_folder);
    fs::path image_file = settings_.http_root() / "images" / utf8_path(media_id) / "image.json";
    // Loaded, extended and saved again, so the name, type and size written by copy_into_library
    // are kept.
    JsonObject image = load_json_object(image_file);
    image["category"] = "windows";
    image["editions"] = editions_json(editions);
    // Added only when missing, so packs already listed are not lost.
    if (!image.contains("driver_packs")) image["driver_packs"] = JsonObject::array();
    save_json_object(image_file, image);
    fs::path record_file = media_folder / "tarnbeck-media.json";
    JsonObject record = load_json_object(record_file);
    record["editions"] = editions_json(editions);
    save_json_object(record_file, record);
    // Both files are saved by now; an automatic import skips nothing but the message.
    if (automatic) return;
    if (!editions.empty())
      out_ << "Detected " << editions.size() << " Windows editions; each now has a quick-select menu entry."
           << std::endl;
    else
      out_ << "Edition detection was unavailable; interactive Windows Setup remains fully usable." << std::endl;
  }

  // Which boot managers a network boot and a USB stick of the media start, and who signed them.
  void record_signatures(const fs::path& media_folder, const std::string& media_id) {
    // The entry is already usable, so a failed check becomes a warning and run still returns the
    // id.
    try {
      record_image_signatures(
          host_, {ImageType::windows_media, settings_.http_root() / "images" / utf8_path(media_id), media_folder},
          out_);
    } catch (const std::exception& e) {
      log::warning("Could not record the Secure Boot check of " + media_id + ": " + e.what());
    }
  }

  Settings& settings_;
  platform::Host& host_;
  std::istream& in_;
  std::ostream& out_;
  MediaSource source_;
};

}  // namespace

std::string import_windows_media(Settings& settings, platform::Host& host, const std::optional<std::string>& path,
                                 const std::optional<std::string>& name, bool automatic, std::istream& in,
                                 std::ostream& out) {
  // Held until run returns, the time spent waiting at prompts included, so imports under this lock
  // follow one another.
  std::lock_guard lock(import_lock());
  // A new object for each import, so nothing in source_ carries over from the last one.
  return WindowsMediaImport(settings, host, in, out).run(path, name, automatic);
}

}  // namespace tarnbeck

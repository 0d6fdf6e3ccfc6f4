/*
 * Gathers the files an image boots from, reads their signatures and keeps the result as
 * `secure_boot` in image.json. The image's type decides the files: an EFI tool has its one
 * program, others have an injected boot manager or those inside boot.wim, and a media folder adds
 * its USB and DVD boot files. Checking builds and prints the list, recording stores it when it has
 * changed, and refreshing does both for the whole catalog.
 */
#include "media/image_signatures.h"

#include <ctime>
#include <ostream>

#include "base/case_blind_path.h"
#include "base/clock_text.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "library/catalog_folders.h"
#include "media/wim_boot_managers.h"
#include "platform/process_info.h"
#include "signatures/pe_signatures.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

CheckedFile checked(const std::string& shown, const char* role, JudgedAs judged_as, const fs::path& file) {
  return {shown, role, judged_as, read_pe_signatures(file)};
}

// The folder the boot managers of one WIM are copied into, emptied before and removed after.
class ScratchFolder {
 public:
  // The process ID keeps processes running at the same time apart. Emptying first removes what an
  // ended process with the same ID may have left.
  ScratchFolder()
      : path_(app_dir() / "data" / "mount" /
              ("boot-manager-" + std::to_string(platform::current_process_id()) + "-files")) {
    std::error_code ignored;
    remove_tree(path_, ignored);
    fs::create_directories(path_);
  }
  // Uses the error code form, since an exception leaving a destructor would end the program.
  ~ScratchFolder() {
    std::error_code ignored;
    remove_tree(path_, ignored);
  }
  // A copy would remove the folder while the other object still used it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Adds nothing when the WIM is missing. A WIM that cannot be read costs a warning only, and the
// check goes on with the other files.
void add_wim_boot_managers(platform::Host& host, const fs::path& wim, std::vector<CheckedFile>& files) {
  if (!is_file(wim)) return;
  try {
    // Lives until the end of the try block, so the signatures are read while the copied files
    // still exist.
    ScratchFolder scratch;
    WimBootManagers found = copy_wim_boot_managers(host, wim, scratch.path());
    if (found.boot_manager)
      files.push_back(checked(std::string("boot.wim: ") + wim_boot_manager_path, network_boot_manager_role,
                              JudgedAs::windows_boot_manager, *found.boot_manager));
    if (found.boot_manager_ex)
      files.push_back(checked(std::string("boot.wim: ") + wim_boot_manager_ex_path, network_boot_manager_ex_role,
                              JudgedAs::windows_boot_manager, *found.boot_manager_ex));
    // Only the first boot manager is warned about; a WIM without the second one passes silently.
    if (!found.boot_manager)
      log::warning("Secure Boot check: " + path_text(wim) + " holds no " + wim_boot_manager_path);
  } catch (const std::exception& e) {
    log::warning("Secure Boot check: could not read the boot managers of " + path_text(wim) + ": " + e.what());
  }
}

void add_usb_boot(const fs::path& media_folder, std::vector<CheckedFile>& files) {
  for (const char* name : {"efi/boot/bootx64.efi", "efi/boot/bootaa64.efi"}) {
    std::optional<fs::path> found = find_file_ignoring_case(media_folder, name);
    if (!found) continue;
    // Relative to the media folder and in the spelling found there, so a media with upper-case
    // names shows them so.
    std::string shown = found->lexically_relative(media_folder).generic_string();
    files.push_back(checked(shown, usb_dvd_boot_role, JudgedAs::windows_boot_manager, *found));
  }
}

}  // namespace

JsonObject check_image_signatures(platform::Host& host, const ImageBootFiles& image, std::ostream& out) {
  std::vector<CheckedFile> files;
  if (image.type == ImageType::efi_tool) {
    files.push_back(
        checked("tool.efi", efi_program_role, JudgedAs::third_party_program, image.image_folder / "tool.efi"));
  } else {
    // wimboot starts an injected bootx64.efi in place of the WIM's own boot managers.
    const fs::path injected = image.image_folder / "bootx64.efi";
    // Windows media go on to boot.wim even if a bootx64.efi lies beside it. For the other types an
    // injected file takes the place of the WIM's boot managers, and the WIM is not opened.
    if (image.type != ImageType::windows_media && is_file(injected)) {
      files.push_back(checked("bootx64.efi", network_boot_manager_role, JudgedAs::windows_boot_manager, injected));
    } else {
      out << "Checking the Secure Boot signatures of the boot manager in boot.wim..." << std::endl;
      add_wim_boot_managers(host, image.image_folder / "boot.wim", files);
    }
    // Applies after either branch above, as a media folder's boot files are checked in addition to
    // the network ones.
    if (image.media_folder) add_usb_boot(*image.media_folder, files);
  }
  JsonObject list = JsonObject::array();
  for (const auto& file : files) {
    std::string readiness = readiness_text(file.judged_as, file.signatures);
    out << "  " << file.file << ": " << signers_in_words(file.signatures) << (readiness.empty() ? "" : " - ")
        << readiness << std::endl;
    list.push_back(checked_file_json(file));
  }
  return {{"checked", local_stamp(std::time(nullptr), "%Y-%m-%dT%H:%M:%S")}, {"files", list}};
}

void record_image_signatures(platform::Host& host, const ImageBootFiles& image, std::ostream& out) {
  JsonObject secure_boot = check_image_signatures(host, image, out);
  const fs::path record_file = image.image_folder / "image.json";
  JsonObject record = load_json_object(record_file);
  auto recorded = record.find("secure_boot");
  // Only `files` is compared, because `checked` holds the current time and would differ on each
  // run. When the lists are equal the file is not rewritten, so the stored time is that of the
  // last changed result.
  if (recorded != record.end() && recorded->is_object() && recorded->contains("files") &&
      (*recorded)["files"] == secure_boot["files"])
    return;
  record["secure_boot"] = secure_boot;
  save_json_object(record_file, record);
}

int refresh_image_signatures(const Settings& settings, platform::Host& host, std::ostream& out) {
  int checked_images = 0;
  for (const BootImage& image : scan_images(settings)) {
    ImageBootFiles files{image.image_type, image.folder, std::nullopt};
    if (image.image_type == ImageType::windows_media) {
      // An entry without a media ID uses its image ID as the folder name.
      const std::string media_id = image.media_id.empty() ? image.image_id : image.media_id;
      const fs::path media_folder = settings.windows_media_root() / utf8_path(media_id);
      std::error_code error;
      // The ID must pass as a catalog ID before its folder is used. Without a media folder the
      // check covers the image folder's files alone.
      if (is_catalog_id(media_id) && fs::is_directory(media_folder, error)) files.media_folder = media_folder;
    }
    out << "Secure Boot: " << image.name << std::endl;
    try {
      record_image_signatures(host, files, out);
      // Counts the images whose check ended without an exception, those with an unchanged result
      // included.
      ++checked_images;
    } catch (const std::exception& e) {
      log::warning("Could not record the Secure Boot check of " + path_text(image.folder) + ": " + e.what());
    }
  }
  return checked_images;
}

}  // namespace tarnbeck

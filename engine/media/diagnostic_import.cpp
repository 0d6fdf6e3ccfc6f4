/*
 * Imports WinPE images, WinPE-based ISOs and EFI tools as entries in the images folder, and later
 * restores boot files missing from ISO entries. import_diagnostic_tool gets the source from an
 * argument, a prompt or dialogs, then passes one file to import_single_diagnostic or a folder to
 * import_folder, which calls the same function for each file. Each import claims its own folder,
 * fills it and writes image.json. The repair pass relies on the source_kind and source_file kept
 * there, so it can help only while the ISO is still at its recorded path.
 */
#include "media/diagnostic_import.h"

#include <algorithm>
#include <ctime>
#include <istream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/clock_text.h"
#include "base/files.h"
#include "base/console_prompt.h"
#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/tool_script.h"
#include "library/boot_image.h"
#include "media/image_architecture.h"
#include "media/diagnostic_tree.h"
#include "media/image_signatures.h"
#include "media/iso_image_reader.h"
#include "media/media_id.h"
#include "media/whole_file_copy.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// Message box styles beyond those platform/dialogs.h names: Yes, No and Cancel with a question mark.
constexpr unsigned question_yes_no_cancel = 0x3 | 0x20;

constexpr const char* restart_hint = "Restart the PXE client or select Refresh this menu.";

// Lower case, so "TOOL.WIM" is accepted too. The leading dot stays; callers compare with it.
std::string extension_of(const fs::path& file) { return to_lower_ascii(path_text(file.extension())); }

bool supported_extension(const std::string& extension) {
  return extension == ".wim" || extension == ".efi" || extension == ".iso";
}

// Reads a member without failing on its type: missing or null gives an empty text, and a number
// such as 5 gives "5".
std::string member_text(const JsonObject& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Joins at most count entries, with a line break between them but none at the end.
std::string first_lines(const std::vector<std::string>& lines, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The file system of a diagnostic ISO for the time of one import or repair: attached through
// Windows, elsewhere read through 7-Zip. An ISO attached here is detached again on every path.
class DiagnosticIso {
 public:
  // Exactly one of mounted_ and reader_ is filled, depending on the host; the rest of the code
  // sees only the tree.
  DiagnosticIso(platform::Host& host, const fs::path& iso) : host_(host), iso_(iso) {
    if (host.is_windows()) {
      mounted_ = mount_diagnostic_iso(host, iso);
      tree_ = folder_tree(mounted_->root);
    } else {
      reader_ = std::make_unique<IsoImageReader>(host, iso);
      tree_ = iso_tree(*reader_, iso);
    }
  }
  ~DiagnosticIso() {
    // An ISO that was already attached before the import belongs to someone else's work and stays
    // attached.
    if (mounted_ && mounted_->mounted_here) dismount_diagnostic_iso(host_, iso_);
  }
  // A copy would detach the same ISO a second time.
  DiagnosticIso(const DiagnosticIso&) = delete;
  DiagnosticIso& operator=(const DiagnosticIso&) = delete;

  DiagnosticTree& tree() { return *tree_; }

 private:
  platform::Host& host_;
  fs::path iso_;
  std::optional<MountedIso> mounted_;
  std::unique_ptr<IsoImageReader> reader_;
  // Built from *reader_ on other hosts. Being declared after it, the tree is destroyed first; keep
  // this order.
  std::unique_ptr<DiagnosticTree> tree_;
};

// Both signs are needed: setup.exe at the root and one of the install images. Either alone does
// not count as installation media.
bool is_windows_installer(DiagnosticTree& tree) {
  if (!tree.file("setup.exe")) return false;
  for (const char* image : {"sources/install.wim", "sources/install.esd", "sources/install.swm"})
    if (tree.file(image)) return true;
  return false;
}

// The ISO's WinPE image and boot support files in the image folder; returns the support files' names.
JsonObject copy_from_iso(platform::Host& host, const fs::path& iso, const fs::path& folder) {
  // Stays open until the function returns, since the tree is read up to the last copy.
  DiagnosticIso opened(host, iso);
  DiagnosticTree& tree = opened.tree();
  // Windows installation media also carry a WinPE image, so they have to be turned away before the
  // search below could accept them.
  if (is_windows_installer(tree))
    throw std::runtime_error(
        "This is Windows installation media. Use Import Windows media instead of Add diagnostic tool.");
  std::optional<std::string> wim = find_winpe_wim(tree);
  if (!wim)
    throw std::runtime_error(
        "This ISO is not a supported WinPE repair ISO. Linux, DOS, and some manufacturer ISOs need a tool-specific "
        "boot recipe.");
  JsonObject names = JsonObject::array();
  // Only the target names are recorded; the paths inside the ISO are of no use once the files are
  // copied.
  for (const auto& [target, source] : copy_diagnostic_boot_support(tree, folder)) names.push_back(target);
  // The payload comes last, so the catalog lists the entry only once its support files are there.
  tree.copy_out(*wim, folder / "boot.wim");
  return names;
}

// The count covers all failures but the list stops at six: eight failures give "Skipped: 8" and
// six lines.
std::string imported_summary(int imported, const std::vector<std::string>& failures) {
  std::ostringstream text;
  text << "Repair utility import complete.\n\nImported: " << imported << "\nSkipped: " << failures.size();
  if (!failures.empty()) text << "\n\nSkipped files:\n" << first_lines(failures, 6);
  text << "\n\n" << restart_hint;
  return text.str();
}

std::vector<fs::path> supported_files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied)) {
    // With an error code, an entry whose status cannot be read is passed over instead of ending
    // the scan.
    std::error_code error;
    if (entry.is_regular_file(error) && supported_extension(extension_of(entry.path()))) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting without regard to case gives the same import order on
  // each run, with "b.wim" before "C.wim".
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return to_lower_ascii(path_text(a)) < to_lower_ascii(path_text(b));
  });
  return files;
}

// Returns the summary for the user.
std::string import_folder(const Settings& settings, platform::Host& host, const fs::path& folder, std::ostream& out) {
  std::vector<fs::path> files = supported_files_below(folder);
  if (files.empty()) throw std::runtime_error("No .wim, .iso, or .efi repair utilities were found in that folder");
  int imported = 0;
  std::vector<std::string> failures;
  for (const fs::path& file : files) {
    // One bad file must not stop the others; its reason goes to both the log and the summary.
    try {
      import_single_diagnostic(settings, host, file, std::nullopt, out);
      ++imported;
    } catch (const std::exception& e) {
      log::warning("Diagnostic import skipped " + path_text(file) + ": " + e.what());
      failures.push_back(path_text(file.filename()) + ": " + e.what());
    }
  }
  // If nothing was imported the whole call fails, so the caller reports an error and not a summary
  // with zero imports.
  if (imported == 0)
    throw std::runtime_error("No supported repair utilities could be imported.\n\n" + first_lines(failures, 6));
  return imported_summary(imported, failures);
}

// The file picker: a Windows Forms dialog in a PowerShell process of its own, which writes the
// chosen path without a line end. The starting folder travels in the environment, so no path
// becomes part of the command.
const char* const picker_command =
    "$ProgressPreference = 'SilentlyContinue'; "
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false; "
    "Add-Type -AssemblyName System.Windows.Forms; "
    "$dialog = New-Object System.Windows.Forms.OpenFileDialog; "
    "$dialog.Title = 'Select a Tarnbeck repair utility'; "
    "$dialog.Filter = 'Repair utilities (*.wim;*.iso;*.efi)|*.wim;*.iso;*.efi|All files (*.*)|*.*'; "
    "$dialog.InitialDirectory = $env:TARNBECK_REPAIR_UTILITIES; "
    "$dialog.Multiselect = $false; "
    "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Out.Write($dialog.FileName) }";

std::string without_byte_order_mark(std::string text) {
  // Searching backwards from position 0 can match only at the very start, so this tests for the
  // prefix without scanning the text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

// Copies the boot files again when an entry made from an ISO lacks some, then updates its
// image.json. A complete folder is left alone without opening the ISO.
void repair_folder(platform::Host& host, const fs::path& folder) {
  const fs::path record_file = folder / "image.json";
  JsonObject image = load_json_object(record_file);
  // An entry made from a bare .wim has the same type but source_kind "wim", and there is no ISO to
  // take support files from.
  if (to_lower_ascii(trim(member_text(image, "type"))) != "diagnostic_wim" ||
      to_lower_ascii(trim(member_text(image, "source_kind"))) != "iso")
    return;
  std::error_code error;
  // One boot manager is enough: bootx64.efi for x64 WinPE, bootaa64.efi for ARM64.
  bool complete =
      fs::is_regular_file(folder / "bootx64.efi", error) || fs::is_regular_file(folder / "bootaa64.efi", error);
  // BCD and boot.sdi are both required on top of one boot manager, so a single missing file starts
  // the repair.
  for (const char* name : {"BCD", "boot.sdi"}) complete = complete && fs::is_regular_file(folder / name, error);
  if (complete) return;
  const std::string source = member_text(image, "source_file");
  if (source.empty() || !fs::is_regular_file(utf8_path(source), error)) {
    log::warning("Cannot repair diagnostic boot support for " + path_text(folder) + ": source ISO is unavailable");
    return;
  }
  try {
    std::map<std::string, std::string> copied;
    {
      // The inner block closes the ISO before the record is changed; only the map of copied names
      // is needed afterwards.
      DiagnosticIso opened(host, utf8_path(source));
      copied = copy_diagnostic_boot_support(opened.tree(), folder);
    }
    // Nothing was found to copy, so the record keeps its old state and gets no repair stamp.
    if (copied.empty()) return;
    JsonObject names = JsonObject::array();
    std::string joined;
    for (const auto& [target, from] : copied) {
      names.push_back(target);
      joined += (joined.empty() ? "" : ", ") + target;
    }
    image["boot_support_files"] = names;
    image["boot_support_repaired"] = local_stamp(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
    // The earlier signature result may not fit the newly copied boot manager, so it is worked out
    // again. The report lines go to a local stream that is dropped, as no user is waiting for
    // them.
    if (copied.count("bootx64.efi")) {
      std::ostringstream lines;
      image["secure_boot"] = check_image_signatures(host, {ImageType::diagnostic_wim, folder, std::nullopt}, lines);
    }
    save_json_object(record_file, image);
    log::info("Repaired diagnostic boot support for " + path_text(folder) + ": " + joined);
  } catch (const std::exception& e) {
    log::warning("Could not repair diagnostic boot support for " + path_text(folder) + ": " + e.what());
  }
}

}  // namespace

// Creates the folder on first use, so the picker and the scan can count on it.
fs::path repair_utilities_root() {
  fs::path folder = app_dir() / "data" / "repair-utilities";
  fs::create_directories(folder);
  return folder;
}

// "rescue_disk.wim" is passed on as "rescue disk".
std::string default_diagnostic_name(const fs::path& file) {
  std::string stem = path_text(file.stem());
  std::replace(stem.begin(), stem.end(), '_', ' ');
  return derived_name(stem);
}

// Reads the mount script's output line by line: "MOUNTED" says that this call attached the ISO,
// and a line such as "E:" gives the drive. Other lines are ignored, and the last drive line wins.
// Without "MOUNTED" the ISO is taken as attached before, and DiagnosticIso will not detach it.
MountedIso parse_diagnostic_mount_output(const std::string& output) {
  static const std::regex drive(R"(^[A-Za-z]:\\?$)");
  std::optional<std::string> letter;
  bool mounted_here = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Also removes the carriage return that getline leaves from Windows line ends, which would
    // keep both tests from matching.
    line = trim(line);
    if (line == "MOUNTED") mounted_here = true;
    if (std::regex_match(line, drive)) letter = line;
  }
  if (!letter) throw std::runtime_error("The ISO mounted, but no drive letter was returned");
  // On Windows "E:" alone means the current folder on that drive; only "E:\" is its root.
  if (letter->back() != '\\') *letter += '\\';
  return {utf8_path(*letter), mounted_here};
}

MountedIso mount_diagnostic_iso(platform::Host& host, const fs::path& iso) {
  if (!host.is_windows()) throw std::runtime_error("WinPE ISO importing must be run on the Windows Tarnbeck server");
  platform::ProcessResult result =
      host.run(tool_script_request("Mount-WindowsIso.ps1", {"-ImagePath", path_text(iso)}));
  if (result.exit_code != 0) {
    // On failure the script's own output serves as the message, with a general text when it
    // printed nothing.
    std::string detail = trim(result.output);
    throw std::runtime_error(detail.empty() ? "Windows could not mount the ISO" : detail);
  }
  return parse_diagnostic_mount_output(result.output);
}

void dismount_diagnostic_iso(platform::Host& host, const fs::path& iso) {
  if (!host.is_windows()) return;
  // The DiagnosticIso destructor calls this, and an exception leaving a destructor would end the
  // program.
  try {
    host.run(tool_script_request("Dismount-WindowsIso.ps1", {"-ImagePath", path_text(iso)}));
  } catch (const std::exception& e) {
    log::warning("Could not dismount " + path_text(iso) + ": " + e.what());
  }
}

// Returns the path to import, or an empty text when the user backs out, which the caller takes as
// a quiet end.
std::string choose_diagnostic_source(platform::Host& host, const DiagnosticDialogs& dialogs) {
  dialogs.hide_console();
  int answer = dialogs.message(
      "Choose how to add the repair utility.\n\n"
      "YES: Select one WinPE WIM, WinPE ISO, or signed EFI file.\n\n"
      "NO: Scan C:\\Tarnbeck\\data\\repair-utilities and import every supported tool.\n\n"
      "CANCEL: Close without importing.",
      diagnostic_dialog_title, question_yes_no_cancel);
  // No means the whole folder: returning its path makes the caller scan it.
  if (answer == platform::answer_no) return path_text(repair_utilities_root());
  if (answer != platform::answer_yes) return "";

  platform::ProcessRequest request;
  // Windows Forms file dialogs need a single-threaded apartment, hence -STA.
  request.arguments = {"powershell.exe", "-NoProfile", "-STA",        "-ExecutionPolicy",
                       "Bypass",         "-Command",   picker_command};
  request.environment = {{"TARNBECK_REPAIR_UTILITIES", path_text(repair_utilities_root())}};
  platform::ProcessResult result = host.run(request);
  if (result.exit_code != 0) {
    std::string detail = trim(result.output);
    throw std::runtime_error(detail.empty() ? "The Windows file picker could not be opened" : detail);
  }
  // A cancelled dialog writes nothing and exits normally, so the result is empty here as well.
  return trim(without_byte_order_mark(result.output));
}

// Makes one entry from one file and returns its identifier. The extension alone decides how the
// file is handled; on any failure the claimed folder is removed and the error passed on.
std::string import_single_diagnostic(const Settings& settings, platform::Host& host, const fs::path& file,
                                     const std::optional<std::string>& name, std::ostream& out) {
  const std::string extension = extension_of(file);
  // Checked before an identifier is claimed, so a refused file leaves no trace in the images
  // folder.
  if (!supported_extension(extension))
    throw std::runtime_error("Unsupported repair utility: " + path_text(file.filename()));
  std::string display = name ? trim(*name) : "";
  // A name of blanks only counts as no name.
  if (display.empty()) display = default_diagnostic_name(file);

  auto [image_id, folder] = claim_media_id(settings, display, settings.http_root() / "images");
  try {
    const bool efi = extension == ".efi";
    JsonObject image;
    image["name"] = display;
    image["description"] = efi ? "Signed UEFI repair utility"
                           : extension == ".wim"
                               ? "WinPE repair and recovery environment"
                               : "WinPE repair environment imported from " + path_text(file.filename());
    image["enabled"] = true;
    image["type"] = efi ? "efi_tool" : "diagnostic_wim";
    image["category"] = "diagnostics";
    image["source_file"] = path_text(file);
    // Without its dot, ".iso" becomes "iso", the value repair_folder looks for.
    image["source_kind"] = extension.substr(1);
    if (extension == ".iso") {
      if (!host.is_windows()) out << "Reading " << path_text(file.filename()) << " with 7-Zip..." << std::endl;
      image["boot_support_files"] = copy_from_iso(host, file, folder);
    } else {
      copy_file_whole(file, folder / (efi ? "tool.efi" : "boot.wim"));
    }
    // Has to follow the copying, since it examines the files in the folder.
    image["secure_boot"] =
        check_image_signatures(host, {parse_image_type(image["type"].get<std::string>()), folder, std::nullopt}, out);
    save_json_object(folder / "image.json", image);
    record_image_architecture(host, folder);
  } catch (...) {
    std::error_code ignored;
    // Uses an error code so that a failed removal cannot replace the exception being passed on.
    remove_tree(folder, ignored);
    throw;
  }
  out << "Imported '" << display << "' as '" << image_id << "'." << std::endl;
  return image_id;
}

// Runs the whole import for the command. Dialogs are used only on Windows and only without a path;
// otherwise questions and results go through the streams.
void import_diagnostic_tool(const Settings& settings, platform::Host& host, const std::optional<std::string>& path,
                            const std::optional<std::string>& name, std::istream& in, std::ostream& out,
                            const DiagnosticDialogs& dialogs) {
  const bool graphical = !path && host.is_windows();
  log::info(std::string("Diagnostic importer opened (graphical=") + (graphical ? "true" : "false") +
            ", path=" + path.value_or("") + ")");
  // Sends a result to wherever the user is looking: a message box or the output stream.
  auto inform = [&](const std::string& text) {
    if (graphical)
      dialogs.message(text, diagnostic_dialog_title, platform::message_information);
    else
      out << text << std::endl;
  };
  try {
    std::string answer;
    if (graphical)
      answer = choose_diagnostic_source(host, dialogs);
    else
      answer = path ? *path
                    : ask("Path to a WinPE .wim, WinPE-based .iso, signed .efi, or a folder containing repair "
                          "utilities: ",
                          in, out);
    answer = unquoted_answer(answer);
    // An empty answer, such as a cancelled dialog or just Enter at the prompt, ends the command
    // without an error.
    if (answer.empty()) return;
    const fs::path source = user_path(answer);
    if (graphical)
      dialogs.message(
          "Tarnbeck will now inspect and import the selected repair utility. Large ISO files can take several "
          "minutes. A result will appear when it finishes.",
          diagnostic_dialog_title, platform::message_information);

    std::error_code error;
    if (fs::is_regular_file(source, error)) {
      // import_single_diagnostic checks this too, but here the user is told before being asked for
      // a menu name.
      if (!supported_extension(extension_of(source)))
        throw std::runtime_error("Select a .wim, .iso, or .efi repair utility");
      const std::string fallback = default_diagnostic_name(source);
      std::string chosen;
      if (name) {
        chosen = *name;
      } else if (!graphical) {
        // A path given without a name still leads to this question; Enter accepts the name in
        // brackets. The dialogs never ask and take the fallback.
        chosen = trim(ask("Menu name [" + fallback + "]: ", in, out));
      }
      if (trim(chosen).empty()) chosen = fallback;
      import_single_diagnostic(settings, host, source, trim(chosen), out);
      // In text mode import_single_diagnostic has already printed its own line, so a second
      // message would repeat it.
      if (graphical) inform("'" + trim(chosen) + "' was imported successfully.\n\n" + restart_hint);
      return;
    }
    if (!fs::is_directory(source, error))
      throw std::runtime_error("Repair utility path was not found: " + path_text(source));
    inform(import_folder(settings, host, source, out));
  } catch (const std::exception& e) {
    if (graphical)
      dialogs.message(std::string("Tarnbeck could not import the repair utility.\n\n") + e.what() +
                          "\n\nMore detail is recorded in C:\\Tarnbeck\\logs\\tarnbeck.log.",
                      diagnostic_dialog_title, platform::message_error);
    // Passed on in both modes, so the caller still learns of the failure after the dialog is
    // closed.
    throw;
  }
}

// Goes through the direct subfolders of the images folder and repairs each where needed. Errors
// end up in the log, so a failed repair does not stop the caller.
void repair_existing_diagnostic_iso_support(const Settings& settings, platform::Host& host) {
  try {
    const fs::path images = settings.http_root() / "images";
    std::error_code error;
    // No images folder means nothing was imported yet, which is not worth a warning.
    if (!fs::is_directory(images, error)) return;
    for (const auto& entry : fs::directory_iterator(images)) {
      if (entry.is_directory(error)) repair_folder(host, entry.path());
    }
  } catch (const std::exception& e) {
    log::warning(std::string("Could not repair diagnostic boot support: ") + e.what());
  }
}

}  // namespace tarnbeck

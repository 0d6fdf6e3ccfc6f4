/*
 * Leads the user through making an application bundle on the console. The name and description are
 * asked first, then a new folder is claimed, each chosen installer is copied into it and described
 * by a manifest entry, and bundle.json is written last. Once the folder exists, an exception at
 * any step, including the end of the input, removes it, so a bundle is either complete or absent.
 */
#include "deploy/app_bundle_wizard.h"

#include <filesystem>
#include <stdexcept>

#include "base/clock_text.h"
#include "base/console_prompt.h"
#include "base/files.h"
#include "base/json_files.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// The extension is compared in lower case, so Setup.MSI qualifies. A folder named like an
// installer does not, and a path that cannot be examined counts as unsuitable.
bool is_installer(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return false;
  std::string extension = to_lower_ascii(path_text(path.extension()));
  return extension == ".exe" || extension == ".msi";
}

// The source name, or its stem with "-2", "-3" and so on before the extension.
fs::path free_file_name(const fs::path& folder, const fs::path& source) {
  fs::path name = source.filename();
  // Each try starts from the source's own stem, so suffixes do not pile up: with Setup.MSI and
  // Setup-2.MSI present the next name is Setup-3.MSI.
  for (int suffix = 2; fs::exists(folder / name); ++suffix)
    name = utf8_path(path_text(source.stem()) + "-" + std::to_string(suffix) + path_text(source.extension()));
  return name;
}

// Copies one installer into the bundle folder and returns its manifest entry. The source must
// already have passed is_installer.
JsonObject add_installer(ConsoleDialogue& dialogue, const fs::path& folder, const fs::path& source) {
  const bool msi = to_lower_ascii(path_text(source.extension())) == ".msi";
  const std::string fallback = msi ? "/qn /norestart" : "";
  std::string arguments = dialogue.ask_trimmed(msi ? "Silent arguments [" + fallback + "]: "
                                                   : "Silent arguments supplied by the software vendor: ");
  if (arguments.empty()) arguments = fallback;

  fs::path stored = folder / free_file_name(folder, source);
  dialogue.out() << "Copying " << path_text(source.filename()) << "..." << std::endl;
  // With copy_options::none an existing target is an error, so an installer already in the bundle
  // is never overwritten.
  fs::copy_file(source, stored, fs::copy_options::none);
  // The copy would otherwise carry the time of copying; this keeps the installer's own
  // modification time.
  fs::last_write_time(stored, fs::last_write_time(source));
  // Taken from the stored copy, so the digest describes the bytes that the bundle really holds.
  std::string digest = file_sha256(stored);

  std::string display = dialogue.ask_trimmed("Display name [" + path_text(source.stem()) + "]: ");
  if (display.empty()) display = path_text(source.stem());
  JsonObject entry = JsonObject::object();
  entry["name"] = display;
  // Only the file name is recorded, which keeps the entry valid relative to the bundle folder.
  entry["file"] = path_text(stored.filename());
  entry["arguments"] = arguments;
  entry["sha256"] = digest;
  entry["size_bytes"] = fs::file_size(stored);
  return entry;
}

JsonObject ask_installers(ConsoleDialogue& dialogue, const fs::path& folder) {
  auto& out = dialogue.out();
  out << "\nAdd local .exe or .msi installers. Leave the path blank when finished.\n"
      << "Tarnbeck does not download third-party software; use installers you are licensed to deploy.\n";
  JsonObject installers = JsonObject::array();
  while (true) {
    std::string answer = unquoted_answer(dialogue.ask("Installer path: "));
    if (answer.empty()) {
      // A blank path ends the list only once it has an entry, so a bundle always has at least one
      // installer.
      if (!installers.empty()) break;
      out << "Add at least one installer.\n";
      continue;
    }
    fs::path source = user_path(answer);
    if (!is_installer(source)) {
      out << "That must be an existing .exe or .msi file.\n";
      continue;
    }
    installers.push_back(add_installer(dialogue, folder, source));
    std::string more = to_lower_ascii(dialogue.ask_trimmed("Add another installer? [y/N]: "));
    // Only y or yes, in either case, continues; a blank or any other answer finishes the list.
    if (more != "y" && more != "yes") break;
  }
  return installers;
}

}  // namespace

fs::path first_free_folder(const fs::path& root, const std::string& slug) {
  fs::path folder = root / utf8_path(slug);
  for (int suffix = 2; fs::exists(folder); ++suffix) folder = root / utf8_path(slug + "-" + std::to_string(suffix));
  return folder;
}

void create_app_bundle(const Settings& settings, const std::optional<std::string>& name, ConsoleDialogue& dialogue,
                       std::time_t now) {
  std::string bundle_name =
      trim(name ? *name : dialogue.ask("Application bundle name (for example Workshop Essentials): "));
  // Checked after trimming and before anything is created, so a name of spaces leaves nothing on
  // disk.
  if (bundle_name.empty()) throw std::runtime_error("Application bundle name is required");
  std::string description = dialogue.ask_trimmed("Description (optional): ");

  fs::path root = settings.app_bundles_root();
  fs::create_directories(root);
  fs::path folder = first_free_folder(root, slugify(bundle_name));
  // create_directory returns false when the folder already exists, which catches another process
  // taking the name after first_free_folder looked. Stopping here, outside the try block, keeps
  // the cleanup from deleting that other folder.
  if (!fs::create_directory(folder))
    throw std::runtime_error("The application bundle folder already exists: " + path_text(folder));

  JsonObject installers;
  try {
    installers = ask_installers(dialogue, folder);
    JsonObject manifest = JsonObject::object();
    manifest["schema"] = "halcrest.tarnbeck.app-bundle.v1";
    manifest["name"] = bundle_name;
    manifest["description"] = description;
    manifest["created"] = local_stamp(now, "%Y-%m-%dT%H:%M:%S");
    manifest["installers"] = installers;
    save_json_object(folder / "bundle.json", manifest);
  } catch (...) {
    std::error_code ignored;
    // The error_code form keeps a failed removal from replacing the exception that is rethrown
    // next.
    remove_tree(folder, ignored);
    throw;
  }
  dialogue.out() << "Created application bundle '" << bundle_name << "' with " << installers.size()
                 << " installer(s).\n"
                 << "Create or recreate a Windows deployment profile to attach this bundle." << std::endl;
}

}  // namespace tarnbeck

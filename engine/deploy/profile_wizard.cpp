/*
 * Creates a deployment profile: a folder holding a Windows answer file and a JSON record. The
 * choices come from the dialog on Windows when no flags are given, and from console questions
 * otherwise. Both ways produce a ProfileRequest and meet in write_profile, which validates it,
 * fills in missing credentials and writes the files. It returns the completed request, and the
 * final message must be built from that one, since a generated password is not in the request that
 * went in.
 */
#include "deploy/profile_wizard.h"

#include <filesystem>
#include <stdexcept>

#include "base/clock_text.h"
#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/remedy.h"
#include "base/text.h"
#include "boot/answer_file.h"
#include "deploy/app_bundle_wizard.h"
#include "deploy/profile_window.h"
#include "library/app_bundle.h"
#include "platform/dialogs.h"
#include "platform/secure_random.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// Leaves out I, O, l, 0 and 1, which are easily confused when read from a screen. The length of 61
// is tied to the cutoff in random_profile_password: 244 is 4 times 61, so a change here needs a
// new multiple there.
constexpr const char* password_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#%";
constexpr const char* default_username = "RepairUser";

// Returns a reference into `media`, which the caller must keep alive while using it.
const WindowsEdition& chosen_edition(const BootImage& media, long long index) {
  for (const auto& edition : media.editions)
    if (edition.index == index) return edition;
  throw std::runtime_error("That edition index is not available in this installer");
}

// Accepts digits with an optional leading minus and throws `message` for anything else, including
// empty input. Negative numbers pass, so callers check the range themselves.
long long whole_number(const std::string& answer, const char* message) {
  std::string text = trim(answer);
  // Despite its name, `digits` is the position of the first character that is not a digit: 2 for
  // "12a", npos for "-12", where the search starts behind the minus. The limit of 18 characters
  // keeps std::stoll from overflowing.
  std::size_t digits = text.find_first_not_of("0123456789", text.rfind('-', 0) == 0 ? 1 : 0);
  if (text.empty() || text == "-" || digits != std::string::npos || text.size() > 18) throw std::runtime_error(message);
  return std::stoll(text);
}

std::string to_upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string mode_suffix(const std::string& mode) { return mode == "clean_disk0" ? "Clean Disk 0" : "Guided"; }

// The erase mode has to be confirmed by typing the exact phrase, capitals included, even when the
// mode came from a flag.
std::string console_mode(const ProfileFlags& flags, ConsoleDialogue& dialogue) {
  std::string answer = to_lower_ascii(
      trim(flags.mode ? *flags.mode
                      : dialogue.ask("Mode: [1] Guided (choose disk manually), [2] ERASE DISK 0 fully unattended: ")));
  if (answer == "1" || answer == "guided" || answer == "g") return "guided";
  if (answer == "2" || answer == "clean" || answer == "clean_disk0" || answer == "erase") {
    if (dialogue.ask_trimmed("Type ERASE DISK 0 to confirm this destructive profile: ") != "ERASE DISK 0")
      throw std::runtime_error("Destructive profile creation cancelled");
    return "clean_disk0";
  }
  throw std::runtime_error("Select guided or clean Disk 0 mode");
}

// Returns an empty ID for no bundle, without asking if there are none. The list is numbered from 1
// because 0 means none, so answer 2 picks `bundles[1]`.
std::string console_bundle(const Settings& settings, ConsoleDialogue& dialogue) {
  auto bundles = scan_app_bundles(settings);
  if (bundles.empty()) return "";
  auto& out = dialogue.out();
  out << "\nApplication bundles:\n  0. None\n";
  for (std::size_t i = 0; i < bundles.size(); ++i)
    out << "  " << i + 1 << ". " << bundles[i].name << " (" << bundles[i].installers.size() << " installers)\n";
  std::string answer = dialogue.ask_trimmed("Application bundle [0]: ");
  long long choice = answer.empty() ? 0 : whole_number(answer, "Select a bundle number");
  if (choice < 0 || choice > static_cast<long long>(bundles.size()))
    throw std::runtime_error("That application bundle is not available");
  return choice == 0 ? "" : bundles[choice - 1].bundle_id;
}

ProfileRequest console_request(const Settings& settings, const ProfileFlags& flags, ProfileWizardPeers& peers) {
  ConsoleDialogue& dialogue = peers.dialogue;
  auto& out = dialogue.out();
  BootImage media = peers.pick_media(flags.media);
  if (media.editions.empty())
    throw std::runtime_error("This installer has no detected edition list. " +
                             remedy_text(Remedy::refresh_media, peers.host.is_windows()));
  out << "\nWindows editions:\n";
  for (const auto& edition : media.editions) out << "  " << edition.index << ". " << edition.name << "\n";
  long long index =
      flags.edition ? *flags.edition : whole_number(dialogue.ask("Edition index: "), "Enter a whole edition index");
  // Refers into the local `media`, so its values are copied into the request before this function
  // returns.
  const WindowsEdition& edition = chosen_edition(media, index);

  ProfileRequest request;
  request.media_id = media.media_id;
  request.edition_index = edition.index;
  request.edition_name = edition.name;
  request.mode = console_mode(flags, dialogue);
  const std::string default_name = edition.name + " - " + mode_suffix(request.mode);
  request.name = trim(flags.name ? *flags.name : dialogue.ask("Profile name [" + default_name + "]: "));
  // Covers a bare Enter as well as a blank name flag.
  if (request.name.empty()) request.name = default_name;
  request.job_reference = dialogue.ask_trimmed("Halcrest job/reference (optional): ");
  request.computer_name = to_upper_ascii(dialogue.ask_trimmed("Windows computer name (optional, max 15 characters): "));
  request.app_bundle_id = console_bundle(settings, dialogue);
  std::string report =
      to_lower_ascii(dialogue.ask_trimmed("Return a hardware and deployment report to Tarnbeck? [Y/n]: "));
  // Anything except "n" and "no" counts as yes, including a bare Enter.
  request.collect_report = report != "n" && report != "no";
  // Only the erase mode uses an account. Blank answers stay blank here; write_profile supplies the
  // default name and a random password.
  if (request.mode == "clean_disk0") {
    request.username = dialogue.ask_trimmed("Local administrator name [RepairUser]: ");
    request.password = dialogue.ask_secret("Local account password [generate a strong random password]: ");
  }
  return request;
}

// Falls back to the ID if the bundle is gone by now, so the message about a finished profile can
// still be shown.
std::string bundle_label(const Settings& settings, const std::string& bundle_id) {
  auto bundle = find_app_bundle(settings, bundle_id);
  return bundle ? bundle->name : bundle_id;
}

// Expects the request returned by write_profile, because this is where the console user gets to
// see a generated password.
void console_result(const Settings& settings, const ProfileRequest& profile, std::ostream& out) {
  out << "Created deployment profile '" << profile.name << "'.\n";
  if (!profile.job_reference.empty()) out << "Halcrest reference: " << profile.job_reference << "\n";
  if (!profile.app_bundle_id.empty())
    out << "Application bundle: " << bundle_label(settings, profile.app_bundle_id) << "\n";
  if (profile.collect_report)
    out << "A hardware, Windows, activation and missing-driver report will return after first sign-in.\n";
  if (profile.mode == "clean_disk0")
    out << "WARNING: This profile automatically erases Disk 0.\n"
        << "Local administrator: " << profile.username << "\n"
        << "Password: " << profile.password << "\n"
        << "The password is stored in the local answer file. Protect the Tarnbeck folder.\n";
  out << "Refresh the PXE menu; the profile appears inside its Windows installer submenu." << std::endl;
}

std::string dialog_result(const Settings& settings, const ProfileRequest& profile) {
  std::string text = "Deployment profile '" + profile.name + "' was created successfully.\n\n";
  text += "Windows edition: " + profile.edition_name + "\n";
  text += std::string("Installation mode: ") + (profile.mode == "clean_disk0" ? "ERASE DISK 0" : "Guided") + "\n";
  if (!profile.job_reference.empty()) text += "Halcrest reference: " + profile.job_reference + "\n";
  if (!profile.app_bundle_id.empty())
    text += "Application bundle: " + bundle_label(settings, profile.app_bundle_id) + "\n";
  if (profile.collect_report) text += "Deployment reporting: Enabled\n";
  if (profile.mode == "clean_disk0")
    text += "\nWARNING: This profile automatically erases Disk 0.\nLocal administrator: " + profile.username +
            "\nPassword: " + profile.password +
            "\n\nKeep this password secure. It is also stored in the local answer file.\n";
  return text + "\nRestart the PXE client or select Refresh this menu.";
}

// The password is left out of the record. `wipe_disk0` is derived from the mode, so the two cannot
// disagree.
JsonObject profile_record(const ProfileRequest& profile, std::time_t now) {
  JsonObject record = JsonObject::object();
  record["name"] = profile.name;
  record["media_id"] = profile.media_id;
  record["edition_index"] = profile.edition_index;
  record["edition_name"] = profile.edition_name;
  record["mode"] = profile.mode;
  record["wipe_disk0"] = profile.mode == "clean_disk0";
  record["username"] = profile.username;
  record["job_reference"] = profile.job_reference;
  record["computer_name"] = profile.computer_name;
  record["app_bundle_id"] = profile.app_bundle_id;
  record["collect_report"] = profile.collect_report;
  record["created"] = local_stamp(now, "%Y-%m-%dT%H:%M:%S");
  return record;
}

// Checks both sources alike and throws on the first problem. An empty computer name or bundle ID
// is allowed and means none.
void validate(const Settings& settings, const ProfileRequest& request) {
  if (request.mode != "guided" && request.mode != "clean_disk0")
    throw std::runtime_error("Select guided or clean Disk 0 mode");
  if (request.name.empty()) throw std::runtime_error("Enter a profile name");
  if (!request.computer_name.empty() && !valid_computer_name(request.computer_name))
    throw std::runtime_error("Computer name must be 1-15 letters, numbers or hyphens and cannot end with a hyphen");
  if (!request.app_bundle_id.empty() && !find_app_bundle(settings, request.app_bundle_id))
    throw std::runtime_error("The selected application bundle is no longer available");
}

// Failures are caught and shown in a message box, because the console that could have shown them
// is hidden. Cancelling returns silently.
void dialog_form(const Settings& settings, ProfileWizardPeers& peers) {
  const std::string title = "Tarnbeck - Create deployment profile";
  peers.hide_console();
  try {
    auto offered = offered_media(settings);
    if (offered.empty()) {
      peers.message(
          "No Windows installation media with a detected edition list is available.\n\n"
          "Import Windows media first, then create the deployment profile.",
          title, platform::message_warning);
      return;
    }
    auto selection = run_profile_window(settings, peers.host, offered);
    if (!selection) return;
    auto [profile, profile_id] = write_profile(settings, *selection, peers.now());
    log::info("Created deployment profile '" + profile.name + "' (" + profile_id + ")");
    peers.message(dialog_result(settings, profile), title, platform::message_information);
  } catch (const std::exception& e) {
    log::error(std::string("Deployment-profile wizard failed: ") + e.what(), std::current_exception());
    peers.message(std::string("Tarnbeck could not create the deployment profile.\n\n") + e.what() +
                      "\n\nMore detail is recorded in C:\\Tarnbeck\\logs\\tarnbeck.log.",
                  title, platform::message_error);
  }
}

}  // namespace

std::string random_profile_password() {
  const std::string alphabet = password_alphabet;
  std::string password;
  // Dropped bytes can leave a batch of 32 short, so batches are drawn until there are 20
  // characters. Byte 200 gives 200 % 61 = 17, which is "T".
  while (password.size() < 20) {
    // Bytes from 244 up are dropped, so each of the 61 characters is equally likely.
    for (auto byte : platform::secure_random_bytes(32))
      if (byte < 244 && password.size() < 20) password += alphabet[byte % alphabet.size()];
  }
  return password;
}

// Lowercase letters are refused, so callers raise the name to capitals first.
bool valid_computer_name(const std::string& name) {
  if (name.empty() || name.size() > 15 || name.front() == '-' || name.back() == '-') return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::pair<ProfileRequest, std::string> write_profile(const Settings& settings, ProfileRequest request,
                                                     std::time_t now) {
  // Runs before anything touches the disk, so a refused request leaves no folder behind.
  validate(settings, request);
  if (request.mode == "clean_disk0") {
    if (request.username.empty()) request.username = default_username;
    if (request.password.empty()) request.password = random_profile_password();
  } else {
    // A guided profile carries no account, even if the request came with one.
    request.username.clear();
    request.password.clear();
  }
  fs::path root = settings.profiles_root();
  fs::create_directories(root);
  fs::path folder = first_free_folder(root, slugify(request.media_id + "-" + request.name));
  // create_directory returns false if the folder exists, which catches another process taking the
  // name since first_free_folder looked.
  if (!fs::create_directory(folder))
    throw std::runtime_error("The profile folder already exists: " + path_text(folder));
  // From here a failure leaves the folder without profile.json: scans skip it.
  const bool first_logon = !request.app_bundle_id.empty() || request.collect_report;
  // `first_logon` is true when there is a bundle or a report, the two choices that need work after
  // Windows is installed.
  write_file(folder / "autounattend.xml",
             build_unattend_xml(settings, request.edition_index, request.mode, request.username, request.password,
                                request.computer_name, first_logon));
  save_json_object(folder / "profile.json", profile_record(request, now));
  return {request, path_text(folder.filename())};
}

// A single flag is enough to choose the console, even on Windows. There, exceptions go on to the
// caller.
void create_unattended_profile(const Settings& settings, const ProfileFlags& flags, ProfileWizardPeers& peers) {
  if (peers.host.is_windows() && !flags.any()) {
    dialog_form(settings, peers);
    return;
  }
  auto [profile, profile_id] = write_profile(settings, console_request(settings, flags, peers), peers.now());
  log::info("Created deployment profile '" + profile.name + "' (" + profile_id + ")");
  console_result(settings, profile, peers.dialogue.out());
}

}  // namespace tarnbeck

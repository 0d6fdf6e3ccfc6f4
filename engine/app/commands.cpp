/*
 * Carries out one parsed command line and turns the outcome into the process exit code.
 * run_command calls dispatch, which loads the settings and tests the options in a fixed order; the
 * first one present does its work and returns 0, and with none of them the result of the server
 * run is the code. Commands that need some preparation have a function of their own here, the
 * others are direct calls into the module that does the work. Failures travel as exceptions up to
 * run_command, which logs them, prints them and may add the sudo hint.
 */
#include "app/commands.h"

#include <ctime>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "bootfiles/boot_files.h"
#include "bootfiles/local_boot_files.h"
#include "base/client_boot_choices.h"
#include "base/clock_text.h"
#include "base/console_prompt.h"
#include "base/settings.h"
#include "app/configure.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/server_address.h"
#include "app/server_run.h"
#include "app/show_integration.h"
#include "app/suite_link_command.h"
#include "deploy/app_bundle_wizard.h"
#include "deploy/profile_wizard.h"
#include "library/windows_media_picker.h"
#include "media/diagnostic_import.h"
#include "media/driver_pack_import.h"
#include "media/image_architecture.h"
#include "media/iso_inbox.h"
#include "media/media_refresh.h"
#include "media/wim_import.h"
#include "media/windows_media_import.h"
#include "platform/console.h"
#include "platform/dialogs.h"
#include "platform/local_addresses.h"
#include "platform/process_info.h"
#include "share/windows_share.h"

namespace tarnbeck {
namespace {

// With no --from value the files come from install_boot_files' own source. Otherwise the given
// places are searched for a local copy, and the result is passed in as the third argument.
void install_boot_files_command(const Settings& settings, const std::vector<std::string>& from) {
  if (from.empty()) {
    install_boot_files(settings, true);
  } else {
    std::vector<std::filesystem::path> sources;
    // The order of the --from values is kept, so find_local_boot_files gets them as they were
    // typed.
    for (const std::string& text : from) sources.push_back(user_path(unquoted_answer(text)));
    install_boot_files(settings, true, copy_from(find_local_boot_files(sources), settings));
  }
  // This follows both branches, so autoexec is written again whichever way the files came. An
  // exception here or above skips the success line and ends in run_command with exit code 1.
  write_autoexec(settings, resolve_server_ip(settings));
  std::cout << "Boot files updated successfully." << std::endl;
}

// Sets or clears the boot program of one PC; a running server takes it from the PC's next request.
void client_boot_command(const std::pair<std::string, std::string>& request) {
  const auto& [written, program] = request;
  // The normalised form is what the choices are stored under and what the messages show, so two
  // spellings of one address don't become two entries.
  const std::string mac = normal_mac(written);
  ClientBootChoices choices(client_boot_choices_path());
  if (program == "auto") {
    // An empty choice removes the setting for this PC instead of storing "auto" as a driver.
    choices.set(mac, std::nullopt);
    std::cout << mac
              << " boots as the engine decides: iPXE's own network drivers, and the firmware's where iPXE "
                 "does not start."
              << std::endl;
    return;
  }
  // Only "snponly" selects the firmware driver; a word other than that and "auto" ends up as ipxe
  // here.
  const BootDriver driver = program == "snponly" ? BootDriver::snponly : BootDriver::ipxe;
  // The second field records where the choice came from: for the word snponly it reads "set with
  // tarnbeck --client-boot snponly". The time is a UTC stamp taken now.
  choices.set(
      mac, ClientBootChoice{driver, "set with tarnbeck --client-boot " + program, utc_stamp(std::time(nullptr)), true});
  std::cout << mac << " boots with "
            << (driver == BootDriver::snponly ? "the firmware's network driver (snponly)"
                                              : "iPXE's own network drivers")
            << " from its next request." << std::endl;
}

void create_profile_command(const Settings& settings, const CommandLine& line) {
  ConsoleDialogue dialogue(std::cin, std::cout, true);
  // The wizard reaches the host, the terminal and the media picker through this struct. The lambda
  // holds settings by reference and dialogue is a local, so peers must not outlive this call.
  ProfileWizardPeers peers{platform::real_host(), dialogue,
                           [&settings](const std::optional<std::string>& media) {
                             return select_windows_media(settings, media, std::cin, std::cout);
                           },
                           platform::diagnostic_message, platform::hide_diagnostic_console};
  ProfileFlags flags{line.value("media"), line.value("name"), line.value("mode"), std::nullopt};
  // The edition was already parsed into an integer with the command line, so it is not read
  // through value() like the other three flags.
  if (line.edition) flags.edition = *line.edition;
  create_unattended_profile(settings, flags, peers);
}

// Without a detected address a person at a terminal chooses one; a script gets the error.
void configure_command(const Settings& settings) {
  std::optional<std::string> detected;
  try {
    detected = auto_server_ip();
  } catch (const AddressNotDetected&) {
    // The bare throw passes on the same AddressNotDetected, so a script sees the original message
    // through run_command. At a terminal the error is dropped and detected stays empty, which
    // makes configure_interactive offer the list built below.
    if (!platform::standard_input_is_terminal()) throw;
  }
  std::vector<OfferedAddress> offered;
  // pick_lan_address is used as a filter here: given a single address, it yields a value if that
  // address is acceptable. Each interface address is tested alone, so one PC with several usable
  // addresses gets them all offered.
  for (const auto& found : platform::interface_addresses())
    if (pick_lan_address({found.address})) offered.push_back({found.address, found.interface_name});
  configure_interactive(settings, detected, offered, std::cin, std::cout);
}

// The order of the tests is the precedence: with both --configure and --import-wim given, the
// configuration runs and the import is ignored. A new command has to return before the last line,
// or the server would start after it.
int dispatch(const CommandLine& line) {
  Settings settings = load_config();
  platform::Host& host = platform::real_host();
  if (line.has("configure")) {
    configure_command(settings);
    return 0;
  }
  if (line.has("install-boot-files")) {
    install_boot_files_command(settings, line.from);
    return 0;
  }
  if (line.has("import-wim")) {
    const std::string image_id =
        import_wim(settings, line.value("import-wim"), line.value("name"), std::cin, std::cout);
    // This needs the ID that import_wim returns, since the folder is images/<ID> below the HTTP
    // root, and so it can run only after the import.
    record_image_architecture(host, settings.http_root() / "images" / utf8_path(image_id));
    return 0;
  }
  if (line.has("import-windows")) {
    import_windows_media(settings, host, line.value("import-windows"), line.value("name"), false, std::cin, std::cout);
    return 0;
  }
  if (line.has("import-iso-folder")) {
    import_iso_folder(settings, host, line.value("import-iso-folder"), false, std::cin, std::cout);
    return 0;
  }
  if (line.has("import-diagnostic")) {
    import_diagnostic_tool(settings, host, line.value("import-diagnostic"), line.value("name"), std::cin, std::cout);
    return 0;
  }
  if (line.has("create-profile")) {
    create_profile_command(settings, line);
    return 0;
  }
  if (line.has("create-app-bundle")) {
    ConsoleDialogue dialogue(std::cin, std::cout, true);
    create_app_bundle(settings, line.value("name"), dialogue);
    return 0;
  }
  if (line.has("import-drivers")) {
    import_driver_pack(settings, host, line.value("import-drivers"), line.value("media"), line.has("inject-install"),
                       std::cin, std::cout);
    return 0;
  }
  if (line.has("refresh-media")) {
    refresh_media_metadata(settings, host, false, std::cout);
    // The metadata is refreshed first, and the architectures are then filled in on the refreshed
    // library.
    fill_image_architectures(settings, host);
    return 0;
  }
  if (line.has("show-integration")) {
    show_integration_details(settings, std::cout);
    return 0;
  }
  if (line.has("configure-share")) {
    configure_windows_share(settings, host, false, std::cout);
    return 0;
  }
  if (line.has("link-suite")) {
    link_suite_command(*line.value("link-suite"), std::cin, std::cout);
    return 0;
  }
  if (line.has("unlink-suite")) {
    unlink_suite_command(std::cout);
    return 0;
  }
  // This option has a field of its own because it takes two words, so it is tested directly and
  // not with has().
  if (line.client_boot) {
    client_boot_command(*line.client_boot);
    return 0;
  }
  // Reached when no command was given, so a bare command line starts the server. Its return value
  // becomes the exit code, unlike the commands above, which return 0 or throw.
  return run_server(line.has("skip-download"));
}

// The state and the suite link record are root's: a command that another user runs is refused
// there, and is told how to run it instead of only which file refused it.
std::string sudo_advice(const std::exception& e) {
  // Only a system_error carries an error code to judge by, and filesystem errors derive from it.
  // For other exceptions the cast gives null and no advice is added.
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  if (system == nullptr || platform::real_host().is_windows() || platform::runs_as_administrator()) return "";
  // The codes are compared with portable conditions: on POSIX systems EACCES matches the first and
  // EPERM the second.
  if (system->code() != std::errc::permission_denied && system->code() != std::errc::operation_not_permitted) return "";
  return "\nOnly root may use Tarnbeck's files: run it with sudo.";
}

}  // namespace

int run_command(const CommandLine& line) {
  try {
    return dispatch(line);
  } catch (const std::exception& e) {
    // std::current_exception gives the error only while it is being handled, so the log call has
    // to stay inside this catch block.
    log::error(std::string("Tarnbeck failed: ") + e.what(), std::current_exception());
    // The advice is either empty or starts with its own newline, so it can be appended without a
    // test.
    std::cout << "\nERROR: " << e.what() << sudo_advice(e) << std::endl;
    return 1;
  }
}

}  // namespace tarnbeck

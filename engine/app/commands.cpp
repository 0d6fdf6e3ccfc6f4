#include "app/commands.h"

#include <iostream>
#include <stdexcept>

#include "bootfiles/boot_files.h"
#include "base/settings.h"
#include "app/configure.h"
#include "base/log.h"
#include "base/server_address.h"
#include "app/server_run.h"

namespace tarnbeck {
namespace {

// Options whose operation this engine does not carry: each ends with an error naming it.
[[noreturn]] void not_available(const std::string& option) {
  throw std::runtime_error("The " + option + " operation is not available yet in this version of Tarnbeck");
}

void install_boot_files_command(const Settings& settings) {
  install_boot_files(settings, true);
  write_autoexec(settings, resolve_server_ip(settings));
  std::cout << "Boot files updated successfully." << std::endl;
}

int dispatch(const CommandLine& line) {
  Settings settings = load_config();
  if (line.has("configure")) {
    configure_interactive(settings, auto_server_ip(), std::cin, std::cout);
  } else if (line.has("install-boot-files")) {
    install_boot_files_command(settings);
  } else {
    static const char* const unavailable[] = {
        "import-wim",        "import-windows", "import-iso-folder", "import-diagnostic", "create-profile",
        "create-app-bundle", "import-drivers", "refresh-media",     "show-integration",  "configure-share"};
    for (const char* option : unavailable)
      if (line.has(option)) not_available(std::string("--") + option);
    return run_server(line.has("skip-download"));
  }
  return 0;
}

}  // namespace

int run_command(const CommandLine& line) {
  try {
    return dispatch(line);
  } catch (const std::exception& e) {
    log::error(std::string("Tarnbeck failed: ") + e.what(), std::current_exception());
    std::cout << "\nERROR: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace tarnbeck

/*
 * Turns a parsed command line into one operation and its outcome into an exit code. run_command
 * calls dispatch, which loads the configuration and picks the first matching option, or runs the
 * server when none matches. Failures travel up as exceptions and are logged and printed in one
 * place.
 */
#include "frame/commands.h"

#include <iostream>
#include <stdexcept>

#include "frame/boot_files.h"
#include "frame/config.h"
#include "frame/configure.h"
#include "frame/log.h"
#include "frame/server_address.h"
#include "frame/server_run.h"

namespace tarnbeck {
namespace {

// Commands whose operation is built by a later part of the engine.
[[noreturn]] void not_available(const std::string& option) {
  throw std::runtime_error("The " + option + " operation is not available yet in this version of Tarnbeck");
}

void install_boot_files_command(const Config& config) {
  // An exception here ends the command before autoexec.ipxe is touched or success is printed.
  install_boot_files(config, true);
  write_autoexec(config, resolve_server_ip(config));
  std::cout << "Boot files updated successfully." << std::endl;
}

int dispatch(const CommandLine& line) {
  // Loaded before any option is looked at, so a malformed config.json stops --configure as well.
  Config config = load_config();
  if (line.has("configure")) {
    configure_interactive(config, auto_server_ip(), std::cin, std::cout);
  } else if (line.has("install-boot-files")) {
    install_boot_files_command(config);
  } else {
    static const char* const later[] = {"import-wim",     "import-windows",    "import-iso-folder",
                                        "import-diagnostic", "create-profile", "create-app-bundle",
                                        "import-drivers", "refresh-media",     "show-integration",
                                        "configure-share"};
    for (const char* option : later)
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
    // current_exception() has to be taken inside the handler, while the exception is still active.
    log::error(std::string("Tarnbeck failed: ") + e.what(), std::current_exception());
    std::cout << "\nERROR: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace tarnbeck

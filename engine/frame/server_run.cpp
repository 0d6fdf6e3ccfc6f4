#include "frame/server_run.h"

#include <iostream>
#include <system_error>

#include "frame/boot_files.h"
#include "frame/config.h"
#include "frame/log.h"
#include "frame/server_address.h"
#include "frame/supervisor.h"
#include "platform/interrupts.h"

namespace tarnbeck {
namespace {

bool install_boot_files_for_run(const Config& config) {
  try {
    install_boot_files(config, false);
    return true;
  } catch (const std::exception& e) {
    log::error(std::string("Could not install boot files: ") + e.what());
    log::error("Internet access is needed on first run. You may retry with Update-BootFiles.cmd.");
    return false;
  }
}

void configure_share_quietly(const Config& config) {
  if (!windows_media_exists(config)) return;
  // The media share is configured here once share set-up is part of the engine.
  log::warning("Complete Windows installations may fail until the SMB share is repaired: "
               "the media share set-up is not available yet in this version of Tarnbeck");
}

int report_start_failure(const std::exception& e) {
  log::error(std::string("Could not start Tarnbeck: ") + e.what());
  log::error("Stop iVentoy/Serva and run Start-Tarnbeck.cmd as Administrator.");
  return 3;
}

// Sleeps until Ctrl+C; the supervisor is stopped on every way out.
int serve_until_interrupted(ExtendedTarnbeckApp& app) {
  std::cout << "\nTarnbeck is running. Press Ctrl+C to stop.\n" << std::endl;
  try {
    while (!platform::wait_for_interrupt(std::chrono::seconds(1))) {
    }
  } catch (...) {
    app.stop();
    throw;
  }
  std::cout << "\nStopping Tarnbeck..." << std::endl;
  app.stop();
  return 0;
}

}  // namespace

int run_server(bool skip_download) {
  // Diagnostic images imported from ISO files get their boot support repaired here once
  // diagnostic tools are part of the engine.
  Config config = load_config();
  std::string server_ip = resolve_server_ip(config);
  if (!skip_download && !install_boot_files_for_run(config)) return 2;
  write_autoexec(config, server_ip);
  configure_share_quietly(config);

  ExtendedTarnbeckApp app(config);
  try {
    app.start();
  } catch (const ServiceStartError& e) {
    return report_start_failure(e);
  } catch (const std::system_error& e) {
    return report_start_failure(e);
  }
  platform::begin_interrupt_wait();
  return serve_until_interrupted(app);
}

}  // namespace tarnbeck

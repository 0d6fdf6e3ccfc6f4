#include "app/server_run.h"

#include <iostream>
#include <system_error>

#include "bootfiles/boot_files.h"
#include "base/settings.h"
#include "base/log.h"
#include "base/remedy.h"
#include "base/server_address.h"
#include "app/supervisor.h"
#include "media/diagnostic_import.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/service_notify.h"
#include "share/windows_share.h"

namespace tarnbeck {
namespace {

bool install_boot_files_for_run(const Settings& settings) {
  try {
    install_boot_files(settings, false);
    return true;
  } catch (const std::exception& e) {
    log::error(std::string("Could not install boot files: ") + e.what());
    log::error("Internet access is needed on first run. " +
               remedy_text(Remedy::retry_boot_files, platform::real_host().is_windows()));
    return false;
  }
}

void configure_share_quietly(Settings& settings) {
  if (!windows_media_exists(settings)) return;
  try {
    configure_windows_share(settings, platform::real_host(), true, std::cout);
  } catch (const std::exception& e) {
    log::warning(std::string("Complete Windows installations may fail until the SMB share is repaired: ") + e.what());
  }
}

int report_start_failure(const std::exception& e) {
  log::error(std::string("Could not start Tarnbeck: ") + e.what());
  log::error(remedy_text(Remedy::free_the_ports, platform::real_host().is_windows()));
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
  platform::notify_service_manager("STOPPING=1");
  app.stop();
  return 0;
}

}  // namespace

int run_server(bool skip_download) {
  upgrade_old_defaults();
  repair_existing_diagnostic_iso_support(load_config(), platform::real_host());
  Settings settings = load_config();
  std::string server_ip = resolve_server_ip(settings);
  if (!skip_download && !install_boot_files_for_run(settings)) return 2;
  write_autoexec(settings, server_ip);
  configure_share_quietly(settings);

  ExtendedTarnbeckApp app(settings);
  try {
    app.start();
  } catch (const ServiceStartError& e) {
    return report_start_failure(e);
  } catch (const std::system_error& e) {
    return report_start_failure(e);
  }
  platform::begin_interrupt_wait();
  platform::notify_service_manager("READY=1");
  return serve_until_interrupted(app);
}

}  // namespace tarnbeck

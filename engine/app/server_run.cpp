#include "app/server_run.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "bootfiles/boot_files.h"
#include "base/settings.h"
#include "base/log.h"
#include "base/remedy.h"
#include "base/server_address.h"
#include "base/service_status.h"
#include "app/supervisor.h"
#include "media/diagnostic_import.h"
#include "platform/host.h"
#include "library/boot_image.h"
#include "platform/interrupts.h"
#include "platform/local_addresses.h"
#include "platform/service_notify.h"
#include "share/windows_share.h"

namespace tarnbeck {
namespace {

// With server_ip "auto" and no address yet (a DHCP lease still on its way at boot), the run waits
// for one rather than ending: the service manager would soon give up restarting it.
std::string wait_for_server_ip(const Settings& settings) {
  std::optional<BusyStatus> waiting;
  for (;;) {
    try {
      return resolve_server_ip(settings);
    } catch (const AddressNotDetected& e) {
      if (!waiting) {
        log::warning(std::string(e.what()) + " Waiting for this computer to get a LAN address (a default route).");
        waiting.emplace("Waiting for a LAN IPv4 address", BusyStatus::StartTime::extended);
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// A configured address that no interface holds yet is bound all the same and serves once it
// arrives; it is no port held by another program.
void tell_absent_address(const std::string& server_ip) {
  if (server_ip == "0.0.0.0" || !platform::can_bind_before_address_arrives()) return;
  for (const auto& found : platform::interface_addresses())
    if (found.address == server_ip) return;
  log::warning(server_ip + " is not an address of this computer yet; serving as soon as it is.");
}

bool install_boot_files_for_run(const Settings& settings) {
  BusyStatus busy("Installing boot files", BusyStatus::StartTime::extended);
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
  BusyStatus busy("Setting up the Windows media share", BusyStatus::StartTime::extended);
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
  // One write: a record that another thread logs meanwhile comes before or after it, not inside.
  std::cout << "\nTarnbeck is running. Press Ctrl+C to stop.\n\n" << std::flush;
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
  std::string server_ip = wait_for_server_ip(settings);
  tell_absent_address(server_ip);
  if (!skip_download && !install_boot_files_for_run(settings)) return 2;
  write_autoexec(settings, server_ip);
  configure_share_quietly(settings);

  ExtendedTarnbeckApp app(settings);
  try {
    BusyStatus busy("Starting the services", BusyStatus::StartTime::extended);
    app.start();
  } catch (const ServiceStartError& e) {
    return report_start_failure(e);
  } catch (const std::system_error& e) {
    return report_start_failure(e);
  }
  platform::begin_interrupt_wait();
  platform::notify_service_manager("READY=1");
  set_idle_status(serving_status(scan_images(settings).size()));
  start_service_watchdog(app.services(), app.stop_signal());
  return serve_until_interrupted(app);
}

}  // namespace tarnbeck

#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/boot_programs.h"
#include "base/client_boot_choices.h"
#include "base/service.h"
#include "base/settings.h"
#include "base/signal.h"
#include "http/route_table.h"
#include "platform/host.h"
#include "sessions/boot_sessions.h"
#include "sessions/clients_document.h"
#include "signatures/boot_program_signatures.h"

namespace tarnbeck {

struct RouteContext;

// Starts the network services, writes the PID file and stops everything on request.
class TarnbeckApp {
 public:
  // Resolves the server address and creates the HTTP and TFTP roots.
  explicit TarnbeckApp(Settings settings, platform::Host& host = platform::real_host());
  virtual ~TarnbeckApp() = default;
  TarnbeckApp(const TarnbeckApp&) = delete;
  TarnbeckApp& operator=(const TarnbeckApp&) = delete;

  virtual JsonObject status();
  virtual void start();
  // Sets the stop signal, stops every service and deletes the PID file; never fails.
  void stop();

  const Settings& settings() const { return settings_; }
  const std::string& server_ip() const { return server_ip_; }
  // The started services and workers, and the stop signal they share (for the watchdog).
  std::vector<std::shared_ptr<Service>> services() const { return services_; }
  std::shared_ptr<Signal> stop_signal() const { return stop_signal_; }

 protected:
  // Members of the status document that the base and the extended document share.
  JsonObject boot_status_members();
  std::shared_ptr<const RouteContext> route_context();
  // The boot program of each client architecture under this server's TFTP root.
  std::shared_ptr<const BootPrograms> boot_programs() const;
  virtual std::shared_ptr<const RouteTable> make_routes();

  Settings settings_;
  platform::Host& host_;
  std::string server_ip_;
  std::filesystem::path http_root_;
  std::filesystem::path tftp_root_;
  std::shared_ptr<Signal> stop_signal_ = std::make_shared<Signal>();
  std::vector<std::shared_ptr<Service>> services_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  // Who signed each installed boot program: checked at start and for every status document.
  std::shared_ptr<BootProgramSignatures> boot_signatures_ = std::make_shared<BootProgramSignatures>();
  // The PCs chosen for the firmware's own network driver: the sessions decide, ProxyDHCP reads.
  std::shared_ptr<ClientBootChoices> boot_choices_ = std::make_shared<ClientBootChoices>(client_boot_choices_path());
  // Every client's way from firmware to report, told by the services as they serve it.
  std::shared_ptr<BootSessions> sessions_;
  std::shared_ptr<ClientsDocuments> clients_;

  // Starts a service and adds it to the list that stop() walks.
  void start_service(const std::shared_ptr<Service>& service);

 private:
  void open_dashboard_later();
};

// The supervisor of the server run: the report token and folders before the base start, the
// boot scripting routes and the full status document.
class ExtendedTarnbeckApp : public TarnbeckApp {
 public:
  using TarnbeckApp::TarnbeckApp;

  JsonObject status() override;
  void start() override;

 protected:
  std::shared_ptr<const RouteTable> make_routes() override;

 private:
  JsonObject architectures_status() const;
  JsonObject http_boot_status() const;
};

std::filesystem::path pid_file_path();

}  // namespace tarnbeck

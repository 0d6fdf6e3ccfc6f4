#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/service.h"
#include "frame/stop_signal.h"

namespace tarnbeck {

class HttpHandler;

// Starts the network services, writes the PID file and stops everything on request.
class TarnbeckApp {
 public:
  // Resolves the server address and creates the HTTP and TFTP roots.
  explicit TarnbeckApp(Config config);
  virtual ~TarnbeckApp() = default;
  TarnbeckApp(const TarnbeckApp&) = delete;
  TarnbeckApp& operator=(const TarnbeckApp&) = delete;

  virtual JsonObject status();
  virtual void start();
  // Sets the stop signal, stops every service and deletes the PID file; never fails.
  void stop();

  const Config& config() const { return config_; }
  const std::string& server_ip() const { return server_ip_; }
  const std::filesystem::path& http_root() const { return http_root_; }
  const std::filesystem::path& tftp_root() const { return tftp_root_; }

 protected:
  // Members of the status document that the base and the extended document share.
  JsonObject boot_status_members();
  virtual std::shared_ptr<HttpHandler> make_http_handler();

  Config config_;
  std::string server_ip_;
  std::filesystem::path http_root_;
  std::filesystem::path tftp_root_;
  std::shared_ptr<StopSignal> stop_event_ = std::make_shared<StopSignal>();
  std::vector<std::shared_ptr<Service>> threads_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

 private:
  void start_udp_service(const std::shared_ptr<ThreadedService>& service, const std::string& label, int port);
  void start_http();
  void start_tftp();
  void start_proxy_dhcp();
  void open_dashboard_later();
};

// The supervisor of the server run: the report token and folders before the base start, and
// the full status document. Background workers join here as their parts arrive.
class ExtendedTarnbeckApp : public TarnbeckApp {
 public:
  explicit ExtendedTarnbeckApp(Config config);

  JsonObject status() override;
  void start() override;

 protected:
  std::shared_ptr<HttpHandler> make_http_handler() override;
};

std::filesystem::path pid_file_path();

}  // namespace tarnbeck

/*
 * Brings the server up, takes it down and reports its state as a JSON document. start() launches
 * the services that the configuration enables one after another, and each joins threads_ only once
 * it is up, so stop() can walk that list. The UDP services also share one stop signal.
 * ExtendedTarnbeckApp does its own preparations before the base start and supplies a different
 * HTTP handler through a virtual method. Both status documents combine settings held since
 * construction with a fresh read of config.json and a new scan of the images.
 */
#include "frame/supervisor.h"

#include <algorithm>
#include <thread>

#include "frame/boot_files.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/version.h"
#include "frame/secrets.h"
#include "frame/server_address.h"
#include "http/http_server.h"
#include "http/request_handler.h"
#include "library/boot_image.h"
#include "library/install_profile.h"
#include "netboot/proxy_dhcp_listener.h"
#include "netboot/tftp_server.h"
#include "platform/browser.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

// The limit applies to each UDP service separately, not to the whole start.
constexpr auto ready_wait = std::chrono::seconds(3);

// Returns its argument so that the constructor can create a root and store it in one initializer.
// A folder that already exists is fine; one that cannot be created throws and ends the
// construction.
std::filesystem::path created_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return folder;
}

// The error_code overload turns a missing or unreachable path into false instead of an exception,
// so a status request still gets its answer.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::set<int> supported_architectures(const Config& config) {
  std::set<int> codes;
  const JsonObject& list = config.contains("supported_architectures") ? config["supported_architectures"]
                                                                         : default_config()["supported_architectures"];
  if (!list.is_array()) throw std::runtime_error("supported_architectures must be a list of whole numbers");
  // The set keeps each code once: a list of 7, 9, 7 gives 7 and 9. An element that json_int
  // refuses ends the whole read.
  for (const auto& element : list) codes.insert(static_cast<int>(json_int(element, "supported_architectures element")));
  return codes;
}

// A recorded media size wins; zero means none is recorded, and the size of boot_wim on disk is
// used. That file must then exist, as file_size throws otherwise.
std::uint64_t image_size(const BootImage& image) {
  if (image.media_bytes != 0) return static_cast<std::uint64_t>(image.media_bytes);
  return std::filesystem::file_size(image.boot_wim);
}

// A type that matches none of the three names gets the general WinPE label, so a new image type
// needs its own line here to be told apart.
const char* image_type_label(const std::string& type) {
  if (type == "windows_media") return "Complete Windows installer";
  if (type == "efi_tool") return "Signed EFI utility";
  if (type == "diagnostic_wim") return "Diagnostic WinPE";
  return "WinPE / boot.wim";
}

}  // namespace

std::filesystem::path pid_file_path() { return app_dir() / "tarnbeck.pid"; }

// The later initializers read config_, not the parameter, which has been moved from by then. This
// relies on config_ being declared first in the class.
TarnbeckApp::TarnbeckApp(Config config)
    : config_(std::move(config)),
      server_ip_(resolve_server_ip(config_)),
      http_root_(created_folder(app_path(config_, "http_root"))),
      tftp_root_(created_folder(app_path(config_, "tftp_root"))) {}

void TarnbeckApp::start() {
  write_autoexec(config_, server_ip_);
  if (config_bool(config_, "enable_http")) start_http();
  if (config_bool(config_, "enable_tftp")) start_tftp();
  if (config_bool(config_, "enable_proxy_dhcp")) start_proxy_dhcp();
  // Written after the enabled services are up, so a start that fails with an exception does not
  // reach this line.
  write_file(pid_file_path(), std::to_string(platform::current_process_id()));
  if (config_bool(config_, "open_dashboard")) open_dashboard_later();
}

// Starts the service and blocks until it has reported its bind result or ready_wait has passed.
// The error text is read only after the ready signal; without the signal, "startup timeout" stands
// in for it. For example, a TFTP service on port 69 that stays silent gives "TFTP could not bind
// UDP port 69: startup timeout".
void TarnbeckApp::start_udp_service(const std::shared_ptr<ThreadedService>& service, const std::string& label,
                                    int port) {
  service->start();
  bool ready = service->wait_ready(ready_wait);
  std::string error = ready ? service->bind_error() : "startup timeout";
  if (!error.empty())
    throw ServiceStartError(label + " could not bind UDP port " + std::to_string(port) + ": " + error);
  threads_.push_back(service);
}

std::shared_ptr<HttpHandler> TarnbeckApp::make_http_handler() {
  return std::make_shared<TarnbeckHttpHandler>(*this);
}

void TarnbeckApp::start_http() {
  int port = config_port(config_, "http_port");
  // make_http_handler is virtual and is called during start(), not in the constructor, so the
  // handler of the derived class is the one chosen.
  auto server = std::make_shared<HttpServer>(server_ip_, port, make_http_handler());
  server->start();
  threads_.push_back(server);
  log::info("Dashboard and HTTP boot server: http://" + server_ip_ + ":" + std::to_string(port) + "/");
}

void TarnbeckApp::start_tftp() {
  int port = config_port(config_, "tftp_port");
  start_udp_service(std::make_shared<TftpServer>(server_ip_, port, tftp_root_, stop_event_), "TFTP", port);
}

void TarnbeckApp::start_proxy_dhcp() {
  // All settings are read before the first listener starts, so a bad value throws while neither of
  // the two is running.
  std::set<int> architectures = supported_architectures(config_);
  std::string boot_file = config_text(config_, "boot_file_uefi_x64");
  int port = config_port(config_, "proxy_dhcp_port");
  int binl_port = config_port(config_, "proxy_dhcp_binl_port");
  start_udp_service(std::make_shared<ProxyDhcpListener>("0.0.0.0", port, server_ip_, boot_file, architectures,
                                                        stop_event_, false),
                    "ProxyDHCP", port);
  // The second listener differs from the first only in its port, its label and the last flag; both
  // answer with the same boot file and architectures.
  start_udp_service(std::make_shared<ProxyDhcpListener>("0.0.0.0", binl_port, server_ip_, boot_file,
                                                        architectures, stop_event_, true),
                    "PXE/BINL", binl_port);
}

void TarnbeckApp::open_dashboard_later() {
  std::string url = "http://" + server_ip_ + ":" + std::to_string(config_port(config_, "http_port")) + "/";
  // The detached thread owns a copy of the URL and touches nothing of the app, so it may outlive
  // it. The delay runs on that thread and does not hold up start().
  std::thread([url] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    platform::open_in_browser(url);
  }).detach();
}

void TarnbeckApp::stop() {
  // The shared signal goes first, so all UDP services can begin to end before they are stopped in
  // turn.
  stop_event_->set();
  for (auto& service : threads_) {
    // One service that throws must not keep the rest from being stopped or the PID file from being
    // removed.
    try {
      service->stop();
    } catch (...) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove(pid_file_path(), ignored);
}

JsonObject TarnbeckApp::boot_status_members() {
  // The media root and the share name follow edits to config.json made since the start, while
  // address, ports and boot file come from config_, which the running services were started with.
  // A config.json that cannot be loaded makes the status request fail.
  Config fresh = load_config();
  std::filesystem::path media_root = windows_media_root(fresh);
  std::string boot_file = config_text(config_, "boot_file_uefi_x64");
  JsonObject members;
  members["server_ip"] = server_ip_;
  members["http_url"] = "http://" + server_ip_ + ":" + std::to_string(config_int(config_, "http_port")) + "/";
  members["tftp_port"] = config_int(config_, "tftp_port");
  members["proxy_dhcp"] = config_bool(config_, "enable_proxy_dhcp");
  members["boot_file"] = boot_file;
  members["signed_ipxe_present"] = is_file(tftp_root_ / utf8_path(boot_file));
  members["wimboot_present"] = is_file(http_root_ / "boot" / "wimboot");
  members["share_ready"] = is_file(media_root / ".share-ready.json");
  members["share_unc"] = "\\\\" + server_ip_ + "\\" + config_text(fresh, "smb_share_name");
  return members;
}

JsonObject TarnbeckApp::status() {
  JsonObject document;
  document["name"] = config_text(config_, "name");
  document["version"] = VERSION;
  document.update(boot_status_members());
  document["images"] = JsonObject::array();
  for (const auto& image : scan_images(config_)) {
    // The base document knows two labels only; every type other than windows_media is shown as
    // WinPE.
    bool full_media = image.image_type == "windows_media";
    document["images"].push_back({{"id", image.image_id},
                                  {"name", image.name},
                                  {"description", image.description},
                                  {"type", full_media ? "Complete Windows installer" : "WinPE / boot.wim"},
                                  {"size", image_size(image)},
                                  {"full_media", full_media}});
  }
  // Counted from the construction of the app, not from start(). The steady clock keeps the figure
  // right when the system time is changed.
  document["uptime_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - started_).count();
  return document;
}

ExtendedTarnbeckApp::ExtendedTarnbeckApp(Config config) : TarnbeckApp(std::move(config)) {}

std::shared_ptr<HttpHandler> ExtendedTarnbeckApp::make_http_handler() {
  return std::make_shared<ExtendedTarnbeckHttpHandler>(*this);
}

void ExtendedTarnbeckApp::start() {
  // These steps come before the base start because requests can arrive as soon as the HTTP server
  // runs.
  ensure_report_token(config_);
  std::filesystem::create_directories(app_bundles_root(config_));
  std::filesystem::create_directories(deployment_reports_root(config_));
  TarnbeckApp::start();
  // The ISO inbox watcher and the suite sync worker start here once they are built.
}

JsonObject ExtendedTarnbeckApp::status() {
  Config fresh = load_config();
  JsonObject document;
  document["name"] = config_text(config_, "name");
  document["suite_name"] = config_text(config_, "suite_name");
  document["version"] = VERSION;
  document.update(boot_status_members());
  document["iso_inbox"] = path_text(iso_inbox(fresh));
  document["auto_import_isos"] = config_bool(fresh, "auto_import_isos");
  // Scanned once before the loop, so every image is counted against the same list.
  std::vector<InstallProfile> profiles = scan_profiles(config_);
  document["profile_count"] = profiles.size();
  document["images"] = JsonObject::array();
  for (const auto& image : scan_images(config_)) {
    // Without the check for an empty media id, an image that has none would be matched with
    // profiles whose id is empty too.
    long long profile_count = image.media_id.empty() ? 0 : std::count_if(profiles.begin(), profiles.end(), [&](const auto& p) {
      return p.media_id == image.media_id;
    });
    document["images"].push_back({{"id", image.image_id},
                                  {"name", image.name},
                                  {"description", image.description},
                                  {"type", image_type_label(image.image_type)},
                                  {"size", image_size(image)},
                                  {"editions", image.editions.size()},
                                  {"driver_packs", image.driver_packs.size()},
                                  {"profiles", profile_count}});
  }
  document["uptime_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now() - started_).count();
  return document;
}

}  // namespace tarnbeck

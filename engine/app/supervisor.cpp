/*
 * Runs the boot server's services and describes their state. TarnbeckApp starts the HTTP, TFTP and
 * proxy DHCP services that the settings enable; ExtendedTarnbeckApp prepares tokens, folders and
 * media details first, calls that start and then adds its own workers. The services share the boot
 * sessions, the boot choices and one stop signal, and are listed in the order they started so that
 * stop() can end them. The status documents are put together anew on each call, partly from the
 * settings the server started with and partly from a configuration read again.
 */
#include "app/supervisor.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <thread>

#include "app/http_routes.h"
#include "app/secure_boot_status.h"
#include "base/confined_path.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/remedy.h"
#include "base/secrets.h"
#include "base/server_address.h"
#include "base/server_url.h"
#include "base/service_limits.h"
#include "base/version.h"
#include "bootfiles/boot_files.h"
#include "http/http_server.h"
#include "library/app_bundle.h"
#include "library/boot_image.h"
#include "library/deployment_reports.h"
#include "library/install_profile.h"
#include "link/halcrest_jobs.h"
#include "link/halcrest_sync.h"
#include "link/halcrest_sync_worker.h"
#include "media/iso_inbox.h"
#include "media/image_architecture.h"
#include "media/media_refresh.h"
#include "netboot/proxy_dhcp_listener.h"
#include "sessions/boot_driver_watch.h"
#include "netboot/tftp_server.h"
#include "platform/descriptor_limit.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

// Returns the folder so that the constructor can create it while initialising a member. A folder
// that exists already is no error; one that cannot be created throws.
std::filesystem::path created_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return folder;
}

// With the error code given, a missing or unreachable path is simply false and does not throw out
// of a status request.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The set drops duplicates and sorts: a setting of [9, 7, 9] gives 7 and 9. A setting that is no
// list throws, which ends the start when proxy DHCP is enabled.
std::set<int> supported_architectures(const Settings& settings) {
  std::set<int> codes;
  const JsonObject list = settings.supported_architectures();
  if (!list.is_array()) throw std::runtime_error("supported_architectures must be a list of whole numbers");
  for (const auto& element : list) codes.insert(static_cast<int>(json_int(element, "supported_architectures element")));
  return codes;
}

// The media size as recorded, sign included (a hand-edited image.json may hold any integer);
// the payload's size when none is recorded.
long long image_size(const BootImage& image) {
  if (image.media_bytes != 0) return image.media_bytes;
  // This form of file_size throws when the payload is missing.
  return static_cast<long long>(std::filesystem::file_size(image.payload));
}

const char* image_type_label(ImageType type) {
  // There is no default case, so a compiler can warn when a new image type is left out. The wim
  // case leaves the switch for the common return.
  switch (type) {
    case ImageType::windows_media: return "Complete Windows installer";
    case ImageType::efi_tool: return "Signed EFI utility";
    case ImageType::diagnostic_wim: return "Diagnostic WinPE";
    case ImageType::wim: break;
  }
  return "WinPE / boot.wim";
}

// The steady clock does not jump when the system time is set. Part seconds are cut off: 59.9 gives
// 59.
long long seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
}

// What the boot sessions name when a firmware refuses a boot program: its signers as the file is
// now, also when it was swapped since the last check.
std::function<std::optional<ProgramSigners>(const std::string&)> signers_from(
    std::shared_ptr<BootProgramSignatures> signatures) {
  // The function is stored by the boot sessions and outlives this call, so it holds its own share
  // of the signatures object. A program with no check result gives nullopt.
  return [signatures](const std::string& boot_file) -> std::optional<ProgramSigners> {
    auto checked = signatures->current_boot_program(boot_file);
    if (!checked) return std::nullopt;
    return ProgramSigners{signers_in_words(checked->signatures),
                          verdict_of(checked->judged_as, checked->signatures) == Verdict::only_2011};
  };
}

}  // namespace

// start() writes this file and stop() removes it; both must take the path from here.
std::filesystem::path pid_file_path() { return app_dir() / "tarnbeck.pid"; }

// Members are initialised in the order the class declares them, not as written here. settings_
// must come before the address and the folders, which read it, and the signatures and boot choices
// before sessions_, which is handed both. An address that cannot be resolved throws, and no app is
// made.
TarnbeckApp::TarnbeckApp(Settings settings, platform::Host& host)
    : settings_(std::move(settings)),
      host_(host),
      server_ip_(resolve_server_ip(settings_)),
      http_root_(created_folder(settings_.http_root())),
      tftp_root_(created_folder(settings_.tftp_root())),
      sessions_(std::make_shared<BootSessions>(DiagnosisContext{settings_.boot_file_uefi_x64(), settings_.http_port(),
                                                                host_.is_windows(), signers_from(boot_signatures_)},
                                               BootSessions::Clocks{}, boot_choices_)),
      clients_(std::make_shared<ClientsDocuments>(sessions_)) {}

void TarnbeckApp::start() {
  // Done before any service runs, so that no client is answered while the file is being written.
  write_autoexec(settings_, server_ip_);
  log_signature_checks(boot_signatures_->check(settings_));
  // The descriptor limit is raised before the limits are worked out from it, and both come before
  // the HTTP and TFTP servers that are built with them.
  const ServiceLimits limits = limits_for_descriptors(platform::raise_descriptor_limit());
  if (settings_.enable_http()) {
    int port = settings_.http_port();
    start_service(std::make_shared<HttpServer>(server_ip_, port, make_routes(), limits));
    // Logged only once the service has started; a failed start throws before the address is
    // announced.
    log::info_kept_on_rotation("Dashboard and HTTP boot server: " + server_base_url(server_ip_, port) + "/");
  }
  if (settings_.enable_tftp()) {
    auto tftp = std::make_shared<TftpServer>(server_ip_, settings_.tftp_port(), tftp_root_, stop_signal_, limits);
    // The sessions are attached before the start, so that no early transfer goes unreported.
    tftp->report_to(sessions_);
    start_service(tftp);
  }
  if (settings_.enable_proxy_dhcp()) {
    std::set<int> architectures = supported_architectures(settings_);
    // A running iPXE is sent to the menu, and HTTP Boot to the boot program's address: without the
    // HTTP service there is neither.
    std::string http_base = settings_.enable_http() ? server_base_url(server_ip_, settings_.http_port()) : "";
    // Two listeners of the same class differ only in their port and the binl flag; both get the
    // same architectures, sessions and boot choices.
    for (auto [port, binl] :
         {std::pair{settings_.proxy_dhcp_port(), false}, {settings_.proxy_dhcp_binl_port(), true}}) {
      // Bound to every interface because a PC without an address yet broadcasts its DHCP request;
      // server_ip_ is handed over separately.
      auto listener = std::make_shared<ProxyDhcpListener>("0.0.0.0", port, server_ip_, boot_programs(), architectures,
                                                          stop_signal_, binl, http_base);
      listener->report_to(sessions_);
      listener->choose_with(boot_choices_);
      start_service(listener);
    }
  }
  if (settings_.enable_proxy_dhcp()) start_service(std::make_shared<BootDriverWatch>(sessions_, stop_signal_));
  // Written after the services above, so a start that fails in one of them does not write the
  // file.
  write_file(pid_file_path(), std::to_string(platform::current_process_id()));
  if (settings_.open_dashboard()) open_dashboard_later();
}

// A service joins the list only after its start returned. One whose start threw is not known to
// stop(), while those started before it are.
void TarnbeckApp::start_service(const std::shared_ptr<Service>& service) {
  service->start();
  services_.push_back(service);
}

std::shared_ptr<const RouteContext> TarnbeckApp::route_context() {
  auto context = std::make_shared<RouteContext>();
  context->settings = settings_;
  context->server_ip = server_ip_;
  // The confined form of the root is used where there is one, otherwise the folder as configured.
  context->http_root = confined_path(http_root_, "").value_or(http_root_);
  context->tftp_root = confined_path(tftp_root_, "").value_or(tftp_root_);
  // The host is held as a plain pointer and the status function captures this, so both the host
  // and the app must outlive the routes.
  context->host = &host_;
  context->status = [this] { return status(); };
  context->sessions = sessions_;
  context->clients = clients_;
  return context;
}

// Only the core routes; ExtendedTarnbeckApp builds a fuller table.
std::shared_ptr<const RouteTable> TarnbeckApp::make_routes() {
  auto routes = std::make_shared<RouteTable>();
  add_core_routes(*routes, route_context());
  return routes;
}

void TarnbeckApp::open_dashboard_later() {
  std::string url = server_base_url(server_ip_, settings_.http_port()) + "/";
  // The detached thread may outlive the app, so it takes copies of the address and the host
  // pointer and never touches this. The host itself must still exist when the second is over.
  platform::Host* host = &host_;
  std::thread([url, host] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    host->open_in_browser(url);
  }).detach();
}

void TarnbeckApp::stop() {
  // The signal is set before the loop, so that services watching it can begin to end while others
  // are still being stopped.
  stop_signal_->set();
  for (auto& service : services_) {
    // A service that fails to stop must not keep the ones after it running, nor the process id
    // file in place.
    try {
      service->stop();
    } catch (...) {
    }
  }
  // With the error code given, a failed removal does not throw out of stop(). A file that is
  // already gone is no error.
  std::error_code ignored;
  std::filesystem::remove(pid_file_path(), ignored);
}

// Built anew on each call from the TFTP folder and the two configured boot file names.
std::shared_ptr<const BootPrograms> TarnbeckApp::boot_programs() const {
  return std::make_shared<const BootPrograms>(tftp_root_, settings_.boot_file_uefi_x64(),
                                              settings_.boot_file_uefi_arm64());
}

JsonObject TarnbeckApp::boot_status_members() {
  // Only the share members use the configuration read here, so a changed media folder or share
  // name shows without a restart. The address, ports and boot file come from settings_, which the
  // running services were started with.
  Settings fresh = load_config();
  std::string boot_file = settings_.boot_file_uefi_x64();
  JsonObject members;
  members["server_ip"] = server_ip_;
  members["http_url"] = server_base_url(server_ip_, settings_.http_port()) + "/";
  members["tftp_port"] = settings_.tftp_port();
  members["proxy_dhcp"] = settings_.enable_proxy_dhcp();
  members["boot_file"] = boot_file;
  members["signed_ipxe_present"] = is_file(tftp_root_ / utf8_path(boot_file));
  members["wimboot_present"] = is_file(http_root_ / "boot" / "wimboot");
  members["share_ready"] = is_file(fresh.windows_media_root() / ".share-ready.json");
  // The backslashes are escaped: the text is two of them, the server's address, one more and the
  // share name.
  members["share_unc"] = "\\\\" + server_ip_ + "\\" + fresh.smb_share_name();
  return members;
}

JsonObject TarnbeckApp::status() {
  JsonObject document;
  document["name"] = settings_.name();
  document["version"] = VERSION;
  // Merges the common members into the document; a member of the same name would be replaced.
  document.update(boot_status_members());
  document["images"] = JsonObject::array();
  for (const auto& image : scan_images(settings_)) {
    bool full_media = image.image_type == ImageType::windows_media;
    document["images"].push_back({{"id", image.image_id},
                                  {"name", image.name},
                                  {"description", image.description},
                                  {"type", full_media ? "Complete Windows installer" : "WinPE / boot.wim"},
                                  {"size", image_size(image)},
                                  {"full_media", full_media}});
  }
  document["uptime_seconds"] = seconds_since(started_);
  return document;
}

// Which kinds of PC the server answers, each with its boot program and whether it is installed.
JsonObject ExtendedTarnbeckApp::architectures_status() const {
  JsonObject list = JsonObject::array();
  std::set<int> codes;
  try {
    codes = supported_architectures(settings_);
  } catch (const std::exception&) {
    return list;  // the start refused the setting already
  }
  for (const auto& served : served_architectures(*boot_programs(), codes)) {
    JsonObject item = {
        {"code", served.code}, {"name", served.name}, {"boot_file", served.boot_file}, {"ready", served.ready}};
    // Installations from before these kinds of PC get their files only from an update.
    const auto platform = platform_for_architecture(served.code);
    // Advice is added only for a kind of PC that is not ready and whose platform is known;
    // otherwise the member is absent.
    if (!served.ready && platform)
      item["advice"] = std::string(platform_name(*platform)) +
                       " boot files are not installed: " + remedy_clause(Remedy::update_boot_files, host_.is_windows());
    list.push_back(std::move(item));
  }
  return list;
}

// UEFI HTTP Boot of each processor: the address its firmware is sent, answered once that
// architecture's boot files are installed and the HTTP service runs.
JsonObject ExtendedTarnbeckApp::http_boot_status() const {
  JsonObject list = JsonObject::array();
  const auto programs = boot_programs();
  // Each pair holds the HTTP Boot code and the PXE code of the same processor. The entry is listed
  // under the first, 16 or 19, but its boot file is looked up under the second, 7 or 11.
  for (const auto& [code, pxe_code] : {std::pair{16, 7}, std::pair{19, 11}}) {
    const std::string url =
        server_base_url(server_ip_, settings_.http_port()) + "/" + programs->boot_file(pxe_code).value_or("");
    // Ready needs both halves: installed files are of no use to HTTP Boot while the HTTP service
    // is off.
    list.push_back({{"code", code},
                    {"name", client_architecture_name(code)},
                    {"url", url},
                    {"ready", settings_.enable_http() && programs->installed(pxe_code)}});
  }
  return list;
}

std::shared_ptr<const RouteTable> ExtendedTarnbeckApp::make_routes() {
  auto routes = std::make_shared<RouteTable>();
  // One context serves all the groups, so that a step noted by a profile or report route reaches
  // the same sessions the other routes read.
  auto context = route_context();
  add_job_routes(*routes, context);
  add_boot_routes(*routes, context);
  add_profile_routes(*routes, context);
  add_report_routes(*routes, context);
  add_dashboard_route(*routes, context);
  add_core_routes(*routes, context);
  return routes;
}

void ExtendedTarnbeckApp::start() {
  // Must come before TarnbeckApp::start(), which hands settings_ to the routes: they check reports
  // against the token in it and write it into the answer file and script.
  ensure_report_token(settings_);
  std::filesystem::create_directories(settings_.app_bundles_root());
  std::filesystem::create_directories(settings_.deployment_reports_root());
  // A failed refresh costs only the edition details, so it is logged and the start goes on.
  try {
    refresh_media_metadata(settings_, host_, true, std::cout);
  } catch (const std::exception& e) {
    log::warning(std::string("Could not refresh Windows edition metadata: ") + e.what());
  }
  fill_image_architectures(settings_, host_);
  TarnbeckApp::start();
  // These workers start after the base services but join the same list, so stop() ends them too.
  if (settings_.auto_import_isos()) start_service(std::make_shared<IsoInboxWatcher>(settings_, host_, stop_signal_));
  start_service(std::make_shared<HalcrestSyncWorker>(settings_, server_ip_, stop_signal_));
}

JsonObject ExtendedTarnbeckApp::status() {
  Settings fresh = load_config();
  JsonObject document;
  document["name"] = settings_.name();
  document["suite_name"] = settings_.suite_name();
  document["version"] = VERSION;
  document.update(boot_status_members());
  document["iso_inbox"] = path_text(fresh.iso_inbox());
  document["auto_import_isos"] = fresh.auto_import_isos();
  // Scanned once and used again below to count the profiles of each image.
  std::vector<InstallProfile> profiles = scan_profiles(settings_);
  document["profile_count"] = profiles.size();
  document["bundle_count"] = scan_app_bundles(settings_).size();
  // The count covers the saved reports, while the list below holds at most 20: with 50 saved, it
  // says 50 beside 20 entries.
  document["report_count"] = count_deployment_reports(settings_);
  document["recent_reports"] = JsonObject::array();
  for (auto& report : scan_deployment_reports(settings_, 20)) document["recent_reports"].push_back(std::move(report));
  document["halcrest_sync"] = halcrest_sync_status();
  document["halcrest_job_count"] = scan_halcrest_jobs(settings_).size();
  document["images"] = JsonObject::array();
  // The same scan feeds the image list and the Secure Boot part, so both describe the same images.
  const std::vector<BootImage> images = scan_images(settings_);
  for (const auto& image : images) {
    // An image without a media id counts 0. Compared by its empty id, it would match every profile
    // that names no media.
    long long profile_count =
        image.media_id.empty() ? 0 : std::count_if(profiles.begin(), profiles.end(), [&](const auto& profile) {
          return profile.media_id == image.media_id;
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
  // The boot programs are checked again for each status, so the result can differ from the one
  // logged at the start.
  document["secure_boot"] = secure_boot_status(boot_signatures_->check(settings_), images);
  document["uptime_seconds"] = seconds_since(started_);
  document["architectures"] = architectures_status();
  document["http_boot"] = http_boot_status();
  // Read from the boot choices that the proxy DHCP listeners also use.
  document["firmware_driver_clients"] = boot_choices_->count(BootDriver::snponly);
  // How many boot clients there are, and how many are stuck: the dashboard's Clients link.
  const auto [clients, diagnosed] = clients_->counts();
  document["clients"] = {{"count", clients}, {"diagnosed", diagnosed}};
  return document;
}

}  // namespace tarnbeck

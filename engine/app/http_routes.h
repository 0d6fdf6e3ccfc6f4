#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/boot_platforms.h"
#include "base/json_files.h"
#include "base/settings.h"
#include "http/route_table.h"
#include "library/install_profile.h"
#include "platform/host.h"
#include "sessions/boot_sessions.h"
#include "sessions/clients_document.h"

namespace tarnbeck {

// What the route handlers may see of the running server.
struct RouteContext {
  Settings settings;  // as loaded at start; routes that read settings afresh load config.json
  std::string server_ip;
  // Both with their links resolved once (confined_path(root, "")), as the served files are
  // looked up below them.
  std::filesystem::path http_root;
  std::filesystem::path tftp_root;  // its ipxeboot/ folder is served for UEFI HTTP Boot
  platform::Host* host = nullptr;
  std::function<JsonObject()> status;
  std::shared_ptr<BootSessions> sessions;     // none when the boot sessions are not kept
  std::shared_ptr<ClientsDocuments> clients;  // their documents, with the sessions
};

// The kind of PC that asks, from the platform and arch of the request's query (what its iPXE
// reported, carried from script to script); none when it did not say.
std::optional<BootPlatform> client_platform(const HttpRequest& request);

// Notes a boot step served to the requesting client in its session; `report_expected` is given
// where the client chose what to start.
void note_boot_step(const RouteContext& context, const HttpRequest& request, const std::string& text, BootStage stage,
                    std::optional<bool> report_expected = std::nullopt);

// The status document and static files below the HTTP root.
void add_core_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context);

// The boot menu, media submenus, image scripts and the Windows Setup injection files.
void add_boot_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context);

// A suite job's boot script, answer file and post-install script.
void add_job_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context);

// The profile of a cached suite job whose client fetches the setup script, after the suite is
// told that the job is installing; nothing for a job that is not cached or has no profile.
std::optional<InstallProfile> job_profile_starting_setup(const RouteContext& context, const std::string& job_id);

// A profile's rendered answer file and its post-install script, by profile ID whatever its media.
void add_profile_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context);

// The bodies of those two routes, also served for a suite job's profile: a stored answer file
// that is missing or not well-formed after rendering fails, and the request gets no answer. The
// answer file is made for the profile's media and the asking PC.
std::string served_answer_file(const RouteContext& context, const InstallProfile& profile, const HttpRequest& request);
std::string served_postinstall_script(const RouteContext& context, const InstallProfile& profile);

// The dashboard page at "/", the Clients page at "/clients" and the boot sessions at "/api/clients".
void add_dashboard_route(RouteTable& routes, const std::shared_ptr<const RouteContext>& context);

// The token-protected deployment feed and the report upload; other POST paths are unknown.
void add_report_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context);

}  // namespace tarnbeck

#include "app/http_routes.h"

#include "app/boot_scripts.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/version.h"
#include "boot/clients_page.h"
#include "boot/dashboard_page.h"
#include "http/static_files.h"
#include "http/url.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {
namespace {

using Context = std::shared_ptr<const RouteContext>;

const char* const ipxe_type = "text/plain; charset=utf-8";
const char* const ascii_type = "text/plain; charset=us-ascii";

std::optional<BootImage> windows_installer(const Settings& settings, const std::string& image_id) {
  auto image = find_image(settings, image_id);
  if (!image || image->image_type != ImageType::windows_media) return std::nullopt;
  return image;
}

HttpResponse image_script(const RouteContext& context, const HttpRequest& request, const std::string& image_id,
                          const EditionIndex& edition, const std::optional<std::string>& profile_id) {
  auto image = find_image(context.settings, image_id);
  if (!image) return HttpResponse::error(404, "Boot image not found");
  std::optional<InstallProfile> profile;
  if (profile_id) {
    profile = find_profile(context.settings, *profile_id, image->media_id);
    if (!profile || image->media_id.empty()) return HttpResponse::error(404, "Installation profile not found");
  }
  std::string selection = profile ? profile->name : !edition.empty() ? "edition " + edition.digits() : "interactive";
  log::info("Client " + request.client_address + " selected " + image->name + " / " + selection);
  note_boot_step(context, request,
                 "image " + image->image_id +
                     (profile            ? " profile " + profile->profile_id
                      : !edition.empty() ? " edition " + edition.digits()
                                         : ""),
                 BootStage::image);
  return HttpResponse::text(generate_image_script(context.settings, context.server_ip, *image, edition, profile),
                            ipxe_type);
}

// The edition query's digits as given; anything but a whole number of at least 1 is none.
EditionIndex edition_query(const HttpRequest& request) {
  auto edition = query_value(request.query, "edition");
  return edition ? EditionIndex::from_query(*edition) : EditionIndex();
}

HttpResponse setup_script(const RouteContext& context, const HttpRequest& request, const BootImage& image) {
  std::optional<InstallProfile> profile;
  // A suite job that is not in the job cache gives the interactive script.
  if (std::string job_id = query_value(request.query, "job").value_or(""); !job_id.empty()) {
    profile = job_profile_starting_setup(context, job_id);
  } else if (auto profile_id = query_value(request.query, "profile")) {
    profile = find_profile(context.settings, *profile_id, image.media_id);
  }
  note_boot_step(context, request, "setup script", BootStage::image);
  // Share settings and the generated password are read afresh, so changes apply at once.
  Settings fresh = load_config();
  return HttpResponse::text(ascii_with_replacement(generate_windows_setup_cmd(fresh, context.server_ip, *context.host,
                                                                              image, edition_query(request), profile)),
                            ascii_type);
}

HttpResponse static_file(const RouteContext& context, const HttpRequest& request) {
  auto file = safe_static_path(context.http_root, request.path);
  if (!file) return HttpResponse::error(404, "File not found");
  std::error_code error;
  auto size = std::filesystem::file_size(*file, error);
  if (error) return HttpResponse::error(404, "File not found");
  HttpResponse answer = HttpResponse::static_file(*file, size, content_type_for(*file));
  if (context.sessions && !request.head) {
    // Application bundles are fetched by the installed Windows, the menu picture by iPXE.
    const std::string& path = request.path;
    BootStage stage = path.rfind("/packages/", 0) == 0 ? BootStage::setup
                      : path.rfind("/assets/", 0) == 0 ? BootStage::menu
                                                       : BootStage::image;
    auto transfer =
        context.sessions->transfer_started(request.client_address, StepSource::http, percent_decode(path), size, stage);
    answer.on_sent = [sessions = context.sessions, transfer](std::uint64_t sent) {
      sessions->transfer_ended(transfer, sent);
    };
  }
  return answer;
}

}  // namespace

void note_boot_step(const RouteContext& context, const HttpRequest& request, const std::string& text, BootStage stage) {
  if (context.sessions) context.sessions->fetched(request.client_address, text, stage);
}

void add_core_routes(RouteTable& routes, const Context& context) {
  routes.add("GET", "/api/status", [context](auto&, auto&) { return HttpResponse::json(context->status()); });
  routes.fallback("GET", [context](const HttpRequest& request, auto&) { return static_file(*context, request); });
}

void add_dashboard_route(RouteTable& routes, const Context& context) {
  routes.add("GET", "/", [context](auto&, auto&) {
    return HttpResponse::text(render_dashboard(context->status()), "text/html; charset=utf-8");
  });
  routes.add("GET", "/clients", [context](auto&, auto&) {
    JsonObject clients =
        context->sessions ? context->sessions->clients_document() : JsonObject{{"clients", JsonObject::array()}};
    return HttpResponse::text(render_clients_page(clients, VERSION), "text/html; charset=utf-8");
  });
  routes.add("GET", "/api/clients", [context](auto&, auto&) {
    return HttpResponse::json(context->sessions ? context->sessions->clients_document()
                                                : JsonObject{{"clients", JsonObject::array()}});
  });
}

void add_boot_routes(RouteTable& routes, const Context& context) {
  routes
      .add("GET", "/boot/menu.ipxe",
           [context](const HttpRequest& request, auto&) {
             note_boot_step(*context, request, "menu", BootStage::menu);
             return HttpResponse::text(generate_menu(context->settings, context->server_ip), ipxe_type);
           })
      .add("GET", "/boot/media/{image}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             auto image = windows_installer(context->settings, path.at("image"));
             if (!image) return HttpResponse::error(404, "Windows media not found");
             note_boot_step(*context, request, "media menu " + image->image_id, BootStage::menu);
             return HttpResponse::text(generate_media_menu(context->settings, context->server_ip, *image), ipxe_type);
           })
      .add("GET", "/boot/image/{image}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             return image_script(*context, request, path.at("image"), {}, std::nullopt);
           })
      .add("GET", "/boot/image/{image}/edition/{index:digits}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             return image_script(*context, request, path.at("image"), EditionIndex::from_digits(path.at("index")),
                                 std::nullopt);
           })
      .add("GET", "/boot/image/{image}/profile/{profile}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             return image_script(*context, request, path.at("image"), {}, path.at("profile"));
           })
      .add("GET", "/boot/inject/{image}/winpeshl.ini",
           [context](const HttpRequest& request, const RouteParameters& path) {
             if (!windows_installer(context->settings, path.at("image")))
               return HttpResponse::error(404, "Windows installer injection file not found");
             note_boot_step(*context, request, "winpeshl.ini", BootStage::image);
             return HttpResponse::text(generate_winpeshl_ini(), ascii_type);
           })
      .add("GET", "/boot/inject/{image}/tarnbeck-setup.cmd",
           [context](const HttpRequest& request, const RouteParameters& path) {
             auto image = windows_installer(context->settings, path.at("image"));
             if (!image) return HttpResponse::error(404, "Windows installer injection file not found");
             return setup_script(*context, request, *image);
           });
}

}  // namespace tarnbeck

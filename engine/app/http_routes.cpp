/*
 * Answers the GET requests for status, dashboard, clients, boot scripts, Windows Setup files and
 * static files. The add_ functions register lambdas that each hold a shared pointer to one
 * constant RouteContext, so it lives as long as the routes do. A boot request is checked first,
 * then noted in the client's session, then answered with a generated script; refused requests get
 * a 404 and leave no step. Static files take the fallback route and report their transfer to the
 * same sessions. The Clients page and its JSON are made from one shared document.
 */
#include "app/http_routes.h"

#include <mutex>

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

// The first type goes with the iPXE scripts, the second with the two files injected into Windows
// Setup.
const char* const ipxe_type = "text/plain; charset=utf-8";
const char* const ascii_type = "text/plain; charset=us-ascii";

// An unknown ID and an image of another type give the same empty result, so callers answer both
// with one 404.
std::optional<BootImage> windows_installer(const Settings& settings, const std::string& image_id) {
  auto image = find_image(settings, image_id);
  if (!image || image->image_type != ImageType::windows_media) return std::nullopt;
  return image;
}

// Serves the three image routes: plain, with an edition, or with a profile. The checks come before
// the log line and the boot step, so a refused choice is not recorded as a selection.
HttpResponse image_script(const RouteContext& context, const HttpRequest& request, const std::string& image_id,
                          const EditionIndex& edition, const std::optional<std::string>& profile_id) {
  auto image = find_image(context.settings, image_id);
  if (!image) return HttpResponse::error(404, "Boot image not found");
  const auto client = client_platform(request);
  // A client that did not report its platform is not held back; the check applies only when the
  // kind of PC is known.
  if (client && !runs_on(*image, *client))
    return HttpResponse::error(404, std::string("This boot image cannot start on a ") + platform_name(*client) + " PC");
  std::optional<InstallProfile> profile;
  if (profile_id) {
    // The profile must belong to this image's media, so a profile ID from another Windows image
    // gives a 404. An image without a media ID has no profiles at all, whatever the lookup
    // returns.
    profile = find_profile(context.settings, *profile_id, image->media_id);
    if (!profile || image->media_id.empty()) return HttpResponse::error(404, "Installation profile not found");
  }
  // The profile's name comes first, then the edition, as in "edition 3", and with neither the
  // install is interactive.
  std::string selection = profile ? profile->name : !edition.empty() ? "edition " + edition.digits() : "interactive";
  log::info("Client " + request.client_address + " selected " + image->name + " / " + selection);
  // Only a profile that collects a report ends with one; an interactive install or a tool never does.
  note_boot_step(context, request,
                 "image " + image->image_id +
                     (profile            ? " profile " + profile->profile_id
                      : !edition.empty() ? " edition " + edition.digits()
                                         : ""),
                 BootStage::image, profile && profile->collect_report);
  return HttpResponse::text(
      generate_image_script(context.settings, context.server_ip, *image, client, edition, profile), ipxe_type);
}

// The edition query's digits as given; anything but a whole number of at least 1 is none.
EditionIndex edition_query(const HttpRequest& request) {
  auto edition = query_value(request.query, "edition");
  return edition ? EditionIndex::from_query(*edition) : EditionIndex();
}

// Chooses the profile for the setup script. A job wins over a profile in the query, and its
// profile query is not consulted even if the job is unknown. An empty "job=" counts as no job.
HttpResponse setup_script(const RouteContext& context, const HttpRequest& request, const BootImage& image) {
  std::optional<InstallProfile> profile;
  // A suite job that is not in the job cache gives the interactive script.
  if (std::string job_id = query_value(request.query, "job").value_or(""); !job_id.empty()) {
    // This call also tells the suite that the job is installing, so it must run once per served
    // script and not as a mere lookup.
    profile = job_profile_starting_setup(context, job_id);
  } else if (auto profile_id = query_value(request.query, "profile")) {
    profile = find_profile(context.settings, *profile_id, image.media_id);
  }
  note_boot_step(context, request, "setup script", BootStage::image);
  // Share settings and the generated password are read afresh, so changes apply at once.
  Settings fresh = load_config();
  // The fresh settings shape the script, while the server address stays the one in the context.
  // The text is reduced to ASCII because the response declares that character set.
  return HttpResponse::text(ascii_with_replacement(generate_windows_setup_cmd(fresh, context.server_ip, *context.host,
                                                                              image, edition_query(request), profile)),
                            ascii_type);
}

// The installed boot programs are served at /ipxeboot/ for UEFI HTTP Boot, read-only and nothing
// else of the TFTP root; everything else comes from the HTTP root.
bool is_boot_program_path(const std::string& path) { return path.rfind("/ipxeboot/", 0) == 0; }

HttpResponse static_file(const RouteContext& context, const HttpRequest& request) {
  // The prefix is cut without its last slash: "/ipxeboot/x86_64-sb/ipxe.efi" becomes
  // "/x86_64-sb/ipxe.efi" and is looked up below the ipxeboot folder, so the lookup starts there
  // and not at the TFTP root.
  auto file =
      is_boot_program_path(request.path)
          ? find_static_file(context.tftp_root / "ipxeboot", request.path.substr(std::string("/ipxeboot").size()))
          : find_static_file(context.http_root, request.path);
  if (!file) return HttpResponse::error(404, "File not found");
  const std::uint64_t size = file->size;
  HttpResponse answer = HttpResponse::static_file(file->path, size, content_type_for(file->path));
  // A HEAD request sends no body, so it must not open a transfer that the session would show as a
  // download.
  if (context.sessions && !request.head) {
    // Application bundles are fetched by the installed Windows, the menu picture by iPXE.
    const std::string& path = request.path;
    // The stage follows from the folder alone: /packages/ is setup, /assets/ is menu, and
    // everything else, boot programs included, counts as image.
    BootStage stage = path.rfind("/packages/", 0) == 0 ? BootStage::setup
                      : path.rfind("/assets/", 0) == 0 ? BootStage::menu
                                                       : BootStage::image;
    // Named as TFTP names them ("ipxeboot/x86_64-sb/ipxe.efi"), so the same rules read both.
    TransferTicket transfer = context.sessions->transfer_started(request.client_address, StepSource::http,
                                                                 percent_decode(path.substr(1)), size, stage);
    // The response shares the ticket's progress object, so the session can follow the bytes while
    // they are being sent.
    answer.progress = transfer.progress;
    // The callback closes the transfer with the number of bytes sent. It owns a reference to the
    // sessions and a copy of the ticket, because it runs after this function has returned.
    answer.on_sent = [events = std::shared_ptr<BootEvents>(context.sessions), transfer](std::uint64_t sent) {
      events->transfer_ended(transfer, sent);
    };
  }
  return answer;
}

// The sessions document, or an empty one when the server keeps none.
std::shared_ptr<const ClientsDocument> clients_document(const RouteContext& context) {
  if (context.clients) return context.clients->current();
  // Built once, on first use, and C++ makes that initialisation thread-safe. Returning the same
  // pointer each time also lets SharedPage keep its rendered page. The JSON is dumped from the
  // value, so both forms agree.
  static const auto none = [] {
    auto document = std::make_shared<ClientsDocument>();
    document->value = {{"clients", JsonObject::array()}, {"diagnosed", 0}, {"dropped_events", 0}};
    document->json = std::make_shared<const std::string>(document->value.dump());
    return std::shared_ptr<const ClientsDocument>(document);
  }();
  return none;
}

// The Clients page of the newest document, rendered once per document.
class SharedPage {
 public:
  // The lock is held while rendering, so requests that arrive together wait for one page instead
  // of each making their own.
  std::shared_ptr<const std::string> render(const std::shared_ptr<const ClientsDocument>& document) {
    std::lock_guard lock(mutex_);
    // Documents are compared by pointer, not by content. If rendering throws, neither member has
    // changed and the next request tries again.
    if (document != source_ || !html_) {
      html_ = std::make_shared<const std::string>(render_clients_page(document->value, VERSION));
      source_ = document;
    }
    // The caller gets a shared pointer, so a page still being sent survives its replacement by a
    // newer one.
    return html_;
  }

 private:
  std::mutex mutex_;
  // Holding the document keeps its address from being reused, which the pointer comparison in
  // render relies on.
  std::shared_ptr<const ClientsDocument> source_;
  std::shared_ptr<const std::string> html_;
};

}  // namespace

std::optional<BootPlatform> client_platform(const HttpRequest& request) {
  auto platform = query_value(request.query, "platform");
  auto architecture = query_value(request.query, "arch");
  // Both values are needed; a request with only one of them counts as one that did not say.
  if (!platform || !architecture) return std::nullopt;
  return platform_from_ipxe(*platform, *architecture);
}

void note_boot_step(const RouteContext& context, const HttpRequest& request, const std::string& text, BootStage stage,
                    std::optional<bool> report_expected) {
  // Without sessions this does nothing, so handlers can call it without a test of their own.
  if (context.sessions) context.sessions->fetched({request.client_address, text, stage, report_expected});
}

void add_core_routes(RouteTable& routes, const Context& context) {
  routes.add("GET", "/api/status", [context](auto&, auto&) { return HttpResponse::json(context->status()); });
  // The fallback serves GET paths that no other route claims.
  routes.fallback("GET", [context](const HttpRequest& request, auto&) { return static_file(*context, request); });
}

void add_dashboard_route(RouteTable& routes, const Context& context) {
  routes.add("GET", "/", [context](auto&, auto&) {
    return HttpResponse::text(render_dashboard(context->status()), "text/html; charset=utf-8");
  });
  // Both read the list kept for a second; the page is made again only when the list was.
  auto page = std::make_shared<SharedPage>();
  // The handler captures a pointer to the page, so all requests share one cache.
  routes.add("GET", "/clients", [context, page](auto&, auto&) {
    auto document = clients_document(*context);
    return HttpResponse::shared_text(page->render(document), "text/html; charset=utf-8");
  });
  routes.add("GET", "/api/clients", [context](auto&, auto&) {
    // The text was made together with the document, so nothing is serialised per request.
    return HttpResponse::shared_text(clients_document(*context)->json, "application/json; charset=utf-8");
  });
  routes.add("GET", "/api/clients/{id:digits}", [context](auto&, const RouteParameters& path) {
    const std::string& digits = path.at("id");
    std::optional<JsonObject> client;
    // The largest 18-digit number fits in 64 bits, so std::stoull can't throw for it. A longer ID
    // skips the lookup and gets the same 404 as an unknown one or a server without sessions.
    if (context->clients && digits.size() <= 18) client = context->clients->client(std::stoull(digits));
    if (!client) return HttpResponse::error(404, "Client not found");
    return HttpResponse::json(*client);
  });
}

void add_boot_routes(RouteTable& routes, const Context& context) {
  routes
      .add("GET", "/boot/menu.ipxe",
           [context](const HttpRequest& request, auto&) {
             note_boot_step(*context, request, "menu", BootStage::menu);
             return HttpResponse::text(generate_menu(context->settings, context->server_ip, client_platform(request)),
                                       ipxe_type);
           })
      .add("GET", "/boot/media/{image}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             // The submenu is for Windows media only; other images are started through
             // /boot/image/ directly.
             auto image = windows_installer(context->settings, path.at("image"));
             if (!image) return HttpResponse::error(404, "Windows media not found");
             note_boot_step(*context, request, "media menu " + image->image_id, BootStage::menu);
             return HttpResponse::text(
                 generate_media_menu(context->settings, context->server_ip, *image, client_platform(request)),
                 ipxe_type);
           })
      .add("GET", "/boot/image/{image}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             // No edition and no profile makes this the interactive choice in image_script.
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
             // The image only decides whether the file exists; the content is the same for all
             // Windows images.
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

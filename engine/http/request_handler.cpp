/*
 * Turns GET requests into responses in two layers. The extended handler matches the boot paths,
 * looks the named image up in the app's configuration and answers with a generated script or a
 * 404. A path that fits none of its patterns falls through to the core handler, which answers the
 * status document or a file below the HTTP root. Generated text is returned in the response, while
 * a static file is returned only as a path and a size.
 */
#include "http/request_handler.h"

#include <regex>

#include "frame/log.h"
#include "frame/supervisor.h"
#include "http/ascii_text.h"
#include "http/ipxe_scripts.h"
#include "http/static_files.h"
#include "http/url.h"
#include "http/windows_setup_chain.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {
namespace {

const char* const ipxe_type = "text/plain; charset=utf-8";

// An ID has no slash, so it stays within one path segment, and no "%", so an encoded character
// makes the route fail. Greedy matching gives "win11.iso" for "/boot/image/win11.iso.ipxe". The
// patterns are used with regex_match, which must consume the whole path.
#define CATALOG_ID "([A-Za-z0-9._-]+)"
const std::regex media_route("/boot/media/" CATALOG_ID "\\.ipxe");
const std::regex image_route("/boot/image/" CATALOG_ID "\\.ipxe");
const std::regex edition_route("/boot/image/" CATALOG_ID "/edition/([0-9]+)\\.ipxe");
const std::regex profile_route("/boot/image/" CATALOG_ID "/profile/" CATALOG_ID "\\.ipxe");
const std::regex inject_route("/boot/inject/" CATALOG_ID "/(winpeshl\\.ini|tarnbeck-setup\\.cmd)");
#undef CATALOG_ID

// An edition index from digits; an index too large for any image counts as none.
long long edition_number(const std::string& digits) {
  // Nine digits stay below 10^9, so stoll cannot overflow. The length includes leading zeros:
  // "000000006" gives 6, but "0000000006" gives 0.
  if (digits.size() > 9) return 0;
  return std::stoll(digits);
}

// An unknown ID and an image of another type both give nullopt, so callers answer the same 404 for
// either.
std::optional<BootImage> windows_installer(const Config& config, const std::string& image_id) {
  auto image = find_image(config, image_id);
  if (!image || image->image_type != "windows_media") return std::nullopt;
  return image;
}

HttpResponse image_script(TarnbeckApp& app, const HttpRequest& request, const std::string& image_id,
                          long long edition_index, const std::optional<std::string>& profile_id) {
  auto image = find_image(app.config(), image_id);
  if (!image) return HttpResponse::error(404, "Boot image not found");
  std::optional<InstallProfile> profile;
  if (profile_id) {
    profile = find_profile(app.config(), *profile_id, image->media_id);
    // A profile named in the path must exist and the image must carry a media ID; otherwise the
    // client gets a 404 and not an interactive script.
    if (!profile || image->media_id.empty()) return HttpResponse::error(404, "Installation profile not found");
  }
  // Used for the log line only. A profile takes precedence, and edition 0 means no choice, so
  // "/edition/0.ipxe" is logged as "interactive".
  std::string selection = profile ? profile->name
                          : edition_index ? "edition " + std::to_string(edition_index)
                                          : "interactive";
  log::info("Client " + request.client_address + " selected " + image->name + " / " + selection);
  return HttpResponse::text(generate_image_script(app.config(), app.server_ip(), *image, edition_index, profile),
                            ipxe_type);
}

HttpResponse inject_file(TarnbeckApp& app, const HttpRequest& request, const std::string& image_id,
                         const std::string& file) {
  auto image = windows_installer(app.config(), image_id);
  if (!image) return HttpResponse::error(404, "Windows installer injection file not found");
  const char* const ascii_type = "text/plain; charset=us-ascii";
  // The image check above applies to this file too, though its text depends on neither the image
  // nor the query.
  if (file == "winpeshl.ini") return HttpResponse::text(generate_winpeshl_ini(), ascii_type);

  long long edition_index = 0;
  if (auto edition = query_value(request.query, "edition")) {
    try {
      // stoll throws on text without a leading number and on overflow; the index then keeps its 0.
      edition_index = std::stoll(*edition);
    } catch (const std::exception&) {
    }
    // stoll stops at the first character it cannot use, so "6x" parses as 6. This check looks at
    // the whole text and sets such a value back to 0.
    if (edition_index < 0 || edition->find_first_not_of("0123456789 ") != std::string::npos) edition_index = 0;
  }
  std::optional<InstallProfile> profile;
  if (query_value(request.query, "job")) {
    // Suite jobs are looked up here once the suite link is part of the engine; an unknown
    // job gives the interactive script.
  } else if (auto profile_id = query_value(request.query, "profile")) {
    // An empty lookup result is no error here: the script is generated without a profile, where
    // image_script would answer 404.
    profile = find_profile(app.config(), *profile_id, image->media_id);
  }
  // Loaded for this one script, whereas the image and profile above come from the app's
  // configuration, so the two can differ.
  Config fresh = load_config();
  // Replacement keeps the body within the us-ascii charset that the header declares.
  return HttpResponse::text(
      ascii_with_replacement(generate_windows_setup_cmd(fresh, app.server_ip(), *image, edition_index, profile)),
      ascii_type);
}

}  // namespace

HttpResponse TarnbeckHttpHandler::handle_get(const HttpRequest& request) {
  if (request.path == "/api/status") return HttpResponse::json(app_.status());
  auto file = safe_static_path(app_.http_root(), request.path);
  if (!file) return HttpResponse::error(404, "File not found");
  std::error_code error;
  // The error_code overload reports a folder, or a file gone since the path was resolved, without
  // throwing; both end as 404.
  auto size = std::filesystem::file_size(*file, error);
  if (error) return HttpResponse::error(404, "File not found");
  return HttpResponse::static_file(*file, size, content_type_for(*file));
}

HttpResponse ExtendedTarnbeckHttpHandler::handle_get(const HttpRequest& request) {
  std::smatch match;
  const std::string& path = request.path;
  if (std::regex_match(path, match, media_route)) {
    auto image = windows_installer(app_.config(), match[1]);
    if (!image) return HttpResponse::error(404, "Windows media not found");
    return HttpResponse::text(generate_media_menu(app_.config(), app_.server_ip(), *image), ipxe_type);
  }
  // Since IDs hold no slash, this pattern cannot take an edition or profile path, and the order of
  // these checks does not matter.
  if (std::regex_match(path, match, image_route)) return image_script(app_, request, match[1], 0, std::nullopt);
  if (std::regex_match(path, match, edition_route))
    return image_script(app_, request, match[1], edition_number(match[2]), std::nullopt);
  if (std::regex_match(path, match, profile_route))
    return image_script(app_, request, match[1], 0, std::string(match[2]));
  if (std::regex_match(path, match, inject_route)) return inject_file(app_, request, match[1], match[2]);
  if (path == "/boot/menu.ipxe")
    return HttpResponse::text(generate_menu(app_.config(), app_.server_ip()), ipxe_type);
  return TarnbeckHttpHandler::handle_get(request);
}

}  // namespace tarnbeck

/*
 * Serves the two files an installing PC fetches for its profile: the answer file and the
 * first-logon script. Each handler finds the profile by the name in the path, answers 404 when
 * there is none, notes the boot step and then renders the text. Both texts are generated for each
 * request from the shared route context, so nothing rendered is kept here.
 */
#include "app/http_routes.h"
#include "base/paths.h"
#include "base/text.h"
#include "boot/answer_file.h"
#include "boot/postinstall_script.h"
#include "library/app_bundle.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {
namespace {

// Windows PowerShell reads a script as UTF-8 only when it starts with the byte-order mark.
constexpr const char* utf8_mark = "\xEF\xBB\xBF";

// A profile with an empty bundle id gives nullopt without a lookup, and the script is then
// generated without a bundle.
std::optional<AppBundle> profile_bundle(const Settings& settings, const InstallProfile& profile) {
  if (profile.app_bundle_id.empty()) return std::nullopt;
  return find_app_bundle(settings, profile.app_bundle_id);
}

}  // namespace

// One profile can be asked for by different kinds of PC, so the firmware comes from the request
// and the processor from the profile's image. With no media id, or one that finds no image, the
// target keeps its default architecture.
std::string served_answer_file(const RouteContext& context, const InstallProfile& profile, const HttpRequest& request) {
  AnswerTarget target;
  target.bios = client_platform(request) == BootPlatform::bios;
  if (auto media = profile.media_id.empty() ? std::nullopt : find_image(context.settings, profile.media_id))
    target.processor_architecture = processor_architecture(media->architecture);
  return render_profile_answer_file(context.settings, context.server_ip, profile, read_file(profile.answer_file),
                                    trim(context.settings.report_token()), target);
}

// The token is trimmed just as token_accepted() trims it for the check, so both sides work from
// the same text.
std::string served_postinstall_script(const RouteContext& context, const InstallProfile& profile) {
  return utf8_mark + generate_postinstall_ps1(context.settings, context.server_ip, profile,
                                              profile_bundle(context.settings, profile),
                                              trim(context.settings.report_token()));
}

// Each handler holds its own shared_ptr to the context, which therefore lives as long as the
// routes do.
void add_profile_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context) {
  routes
      .add("GET", "/boot/profile/{profile}/autounattend.xml",
           [context](const HttpRequest& request, const RouteParameters& path) {
             auto profile = find_profile(context->settings, path.at("profile"));
             if (!profile) return HttpResponse::error(404, "Installation profile not found");
             // Noted after the 404 check, so a request for an unknown profile leaves no step
             // behind.
             note_boot_step(*context, request, "answer file", BootStage::image);
             return HttpResponse::text(served_answer_file(*context, *profile, request),
                                       "application/xml; charset=utf-8");
           })
      .add("GET", "/boot/profile/{profile}/postinstall.ps1",
           [context](const HttpRequest& request, const RouteParameters& path) {
             auto profile = find_profile(context->settings, path.at("profile"));
             if (!profile) return HttpResponse::error(404, "Installation profile not found");
             note_boot_step(*context, request, "first-logon script", BootStage::setup);
             return HttpResponse::text(served_postinstall_script(*context, *profile), "text/plain; charset=utf-8");
           });
}

}  // namespace tarnbeck

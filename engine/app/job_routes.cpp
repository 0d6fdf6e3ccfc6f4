/*
 * Serves the boot script, answer file and post-install script of a Halcrest deployment job and
 * reports its progress to the suite. Each request looks the job up again by its ID and derives the
 * profile from it, so no state is kept here between requests. The boot script route reports
 * "booting"; "installing" is reported later by job_profile_starting_setup, which the setup script
 * handler calls. Status calls go through report_job_status, which turns their failures into log
 * warnings.
 */
#include "app/boot_scripts.h"
#include "app/http_routes.h"
#include "base/log.h"
#include "library/boot_image.h"
#include "link/halcrest_jobs.h"
#include "link/halcrest_sync.h"

namespace tarnbeck {
namespace {

// A failed status call never stops a boot: the client goes on, the cache keeps the job.
void report_job_status(const std::string& job_id, const std::string& status, const std::string& message) {
  // The exception has to be caught here, since the callers go on to build the client's answer
  // right after the call.
  try {
    send_halcrest_job_status(job_id, status, message);
  } catch (const std::exception& failure) {
    log::warning("Could not update Halcrest job " + job_id + " to " + status + ": " + failure.what());
  }
}

HttpResponse job_boot_script(const RouteContext& context, const HttpRequest& request, const std::string& job_id) {
  auto job = find_halcrest_job(job_id);
  if (!job) return HttpResponse::error(404, "Halcrest deployment job not found");
  auto profile = halcrest_profile_for_job(context.settings, *job);
  // The chain runs from job to profile to media, so a missing profile and a missing image both end
  // in an empty result and the 404 below. Since that comes before the status call, a job whose
  // media is gone is not reported as booting.
  auto image = profile ? find_image(context.settings, profile->media_id) : std::nullopt;
  if (!image || image->image_type != ImageType::windows_media)
    return HttpResponse::error(404, "The deployment profile or Windows media is no longer available");
  report_job_status(job_id, "booting", "PXE client " + request.client_address + " selected this deployment.");
  const auto client = client_platform(request);
  if (client && !runs_on(*image, *client))
    return HttpResponse::error(
        404, std::string("The job's Windows media cannot start on a ") + platform_name(*client) + " PC");
  // The edition is left empty because the profile is given. The job ID as last argument is what
  // sets this script apart from the one for an ordinary profile.
  return HttpResponse::text(
      generate_image_script(context.settings, context.server_ip, *image, client, {}, profile, job_id),
      "text/plain; charset=utf-8");
}

// The job's profile for its answer file and post-install script; nothing for an unknown job.
std::optional<InstallProfile> cached_job_profile(const RouteContext& context, const std::string& job_id) {
  // A plain lookup that sends no status, so fetching either file does not change what the suite
  // was told.
  auto job = find_halcrest_job(job_id);
  return job ? halcrest_profile_for_job(context.settings, *job) : std::nullopt;
}

}  // namespace

std::optional<InstallProfile> job_profile_starting_setup(const RouteContext& context, const std::string& job_id) {
  auto job = find_halcrest_job(job_id);
  if (!job) return std::nullopt;
  auto profile = halcrest_profile_for_job(context.settings, *job);
  // A job without a profile is not reported, because the setup script then runs without one and
  // the suite's deployment has not started.
  if (profile) report_job_status(job_id, "installing", "Windows Setup started from the Tarnbeck network share.");
  return profile;
}

void add_job_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context) {
  routes
      .add("GET", "/boot/halcrest-job/{job}.ipxe",
           [context](const HttpRequest& request, const RouteParameters& path) {
             HttpResponse answer = job_boot_script(*context, request, path.at("job"));
             // The answer is built first so that its kind can be checked: a refused job leaves no
             // step in the session. A report is expected for each job, whereas image_script takes
             // this from the profile's collect_report.
             if (answer.kind != HttpResponse::Kind::error)
               note_boot_step(*context, request, "job " + path.at("job"), BootStage::image, true);
             return answer;
           })
      .add("GET", "/boot/halcrest-job/{job}/autounattend.xml",
           [context](const HttpRequest& request, const RouteParameters& path) {
             auto profile = cached_job_profile(*context, path.at("job"));
             if (!profile) return HttpResponse::error(404, "Halcrest deployment job not found");
             note_boot_step(*context, request, "answer file", BootStage::image);
             // The body is made from the job's profile by the same function as the profile routes,
             // and the request is passed along because the answer file depends on the asking PC.
             return HttpResponse::text(served_answer_file(*context, *profile, request),
                                       "application/xml; charset=utf-8");
           })
      .add("GET", "/boot/halcrest-job/{job}/postinstall.ps1",
           [context](const HttpRequest& request, const RouteParameters& path) {
             auto profile = cached_job_profile(*context, path.at("job"));
             if (!profile) return HttpResponse::error(404, "Halcrest deployment job not found");
             // This step counts as setup and not as image like the answer file, since the script
             // is fetched at first logon, when Windows is already installed.
             note_boot_step(*context, request, "first-logon script", BootStage::setup);
             return HttpResponse::text(served_postinstall_script(*context, *profile), "text/plain; charset=utf-8");
           });
}

}  // namespace tarnbeck

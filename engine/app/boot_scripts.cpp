/*
 * Gathers what the network boot scripts need from settings, catalog and disk, then passes it to
 * the render functions. Each generate function builds a BootServer or a MediaShareAccess, adds the
 * images, profiles, jobs or files that apply, and returns the rendered text. Most work only reads;
 * the setup script takes Settings by mutable reference because fetching the share password may
 * save a new one.
 */
#include "app/boot_scripts.h"

#include <filesystem>
#include <stdexcept>

#include "base/secrets.h"
#include "base/text.h"
#include "boot/ipxe_scripts.h"
#include "library/app_bundle.h"
#include "link/halcrest_jobs.h"
#include "platform/host.h"

namespace tarnbeck {
namespace {

BootServer boot_server(const Settings& settings, const std::string& server_ip, std::optional<BootPlatform> client) {
  return {server_ip, settings.http_port(), platform::real_host().is_windows(), client};
}

// The architecture of the media a job installs, as the catalog has it.
std::string job_media_architecture(const Settings& settings, const std::vector<BootImage>& images,
                                   const JsonObject& job) {
  // The link runs from job to profile to media to image, and the first image with that media ID
  // decides. An empty media ID must stop here, or it would match an image that has no media.
  auto profile = find_profile(settings, job_text(job, "profile_id"));
  if (!profile || profile->media_id.empty()) return "";
  for (const BootImage& image : images)
    if (image.media_id == profile->media_id) return image.architecture;
  return "";
}

// Text of only spaces counts as unset: "   " gives the fallback, while " bench " gives "bench".
std::string text_or(const std::string& value, const std::string& fallback) {
  std::string trimmed = trim(value);
  return trimmed.empty() ? fallback : trimmed;
}

std::vector<OfferedJob> offered_jobs(const Settings& settings, const std::vector<BootImage>& images) {
  std::vector<OfferedJob> offered;
  for (const JsonObject& job : scan_halcrest_jobs(settings)) {
    // A job without this key is offered as not wiping the disk.
    auto wipe = job.find("wipe_disk0");
    offered.push_back({job_text(job, "job_id"), job_text(job, "ticket_number"), job_text(job, "customer_name"),
                       job_text(job, "device"), job_text(job, "profile_name"), job_text(job, "profile_id"),
                       wipe != job.end() && json_truthy(*wipe), job_media_architecture(settings, images, job)});
  }
  return offered;
}

}  // namespace

std::string generate_menu(const Settings& settings, const std::string& server_ip, std::optional<BootPlatform> client) {
  // One scan serves both the menu entries and the job architectures, so the two agree within a
  // menu.
  const std::vector<BootImage> images = scan_images(settings);
  return render_menu(boot_server(settings, server_ip, client), images, offered_jobs(settings, images));
}

std::string generate_media_menu(const Settings& settings, const std::string& server_ip, const BootImage& image,
                                std::optional<BootPlatform> client) {
  // Lets the renderer look up names by ID without knowing Settings. An unknown bundle gives
  // nullopt, and the captured reference is valid only during this call.
  auto bundle_name = [&settings](const std::string& bundle_id) -> std::optional<std::string> {
    auto bundle = find_app_bundle(settings, bundle_id);
    return bundle ? std::optional(bundle->name) : std::nullopt;
  };
  return render_media_menu(boot_server(settings, server_ip, client), image, scan_profiles(settings, image.media_id),
                           bundle_name);
}

std::vector<std::string> winpe_files_present(const BootImage& image) {
  std::vector<std::string> present;
  for (const std::string& file : optional_winpe_files()) {
    // With an error code, a missing or unreadable path counts as absent instead of throwing.
    std::error_code error;
    if (std::filesystem::is_regular_file(image.folder / file, error)) present.push_back(file);
  }
  return present;
}

std::string generate_image_script(const Settings& settings, const std::string& server_ip, const BootImage& image,
                                  std::optional<BootPlatform> client, const EditionIndex& edition,
                                  const std::optional<InstallProfile>& profile, const std::string& halcrest_job_id) {
  return render_image_script(boot_server(settings, server_ip, client), image, winpe_files_present(image), edition,
                             profile, halcrest_job_id);
}

MediaShareAccess media_share_access(Settings& settings, const std::string& server_ip,
                                    const std::string& computer_name) {
  MediaShareAccess share;
  share.server_ip = server_ip;
  share.computer_name = computer_name;
  share.share_name = text_or(settings.smb_share_name(), "Tarnbeck$");
  share.user_name = text_or(settings.smb_username(), "TarnbeckBoot");
  // May generate and save a password, so any check that can refuse the request has to come before
  // this call.
  share.password = ensure_smb_password(settings);
  share.drive_letter = share_drive_letter(settings.smb_drive_letter());
  return share;
}

std::string generate_windows_setup_cmd(Settings& settings, const std::string& server_ip, platform::Host& host,
                                       const BootImage& image, const EditionIndex& edition,
                                       const std::optional<InstallProfile>& profile) {
  // Must stay ahead of media_share_access, so that a refused image leaves the configuration
  // unchanged.
  if (!has_windows_media(image)) throw std::runtime_error("This boot entry is not linked to complete Windows media");
  MediaShareAccess share = media_share_access(settings, server_ip, host.computer_name());
  // media_share_access has no host to ask, so this field is filled in here.
  share.server_is_windows = host.is_windows();
  return render_windows_setup_cmd(share, image, edition, profile);
}

}  // namespace tarnbeck

/*
 * Keeps the suite's job list in a cache file and joins its jobs with local install profiles.
 * save_halcrest_jobs filters a new list, and update_cached_job_status changes statuses in the
 * stored one; both write through write_cache. Readers load the file and look jobs up by ID or keep
 * those that can be offered. profile_inventory goes the other way and describes the local profiles
 * for the suite.
 */
#include "link/halcrest_jobs.h"

#include <ctime>
#include <regex>

#include "base/clock_text.h"
#include "base/text.h"
#include "library/app_bundle.h"
#include "library/boot_image.h"

namespace tarnbeck {
namespace {

constexpr std::size_t most_jobs = 100;

// regex_match needs the whole text to fit, so a valid beginning is not enough.
bool valid_job_ids(const std::string& job_id, const std::string& profile_id) {
  static const std::regex job_form("[A-Za-z0-9._-]{3,120}");
  static const std::regex profile_form("[A-Za-z0-9._-]{1,120}");
  return std::regex_match(job_id, job_form) && std::regex_match(profile_id, profile_form);
}

// Lower-casing first makes "Queued" count as queued.
bool offered_status(const JsonObject& job) {
  std::string status = to_lower_ascii(job_text(job, "status"));
  return status.empty() || status == "queued" || status == "available";
}

// Takes the lock itself, so save_halcrest_jobs need not. update_cached_job_status already holds it
// on entry, which is why the mutex must be recursive.
void write_cache(const JsonObject& jobs) {
  JsonObject cache = {{"updated_utc", utc_stamp(std::time(nullptr))}, {"jobs", jobs}};
  std::lock_guard lock(halcrest_sync_lock());
  save_json_object(halcrest_jobs_file(), cache);
}

}  // namespace

std::recursive_mutex& halcrest_sync_lock() {
  // Created on first use, so it is ready even for a caller that runs during static initialisation.
  static std::recursive_mutex lock;
  return lock;
}

std::filesystem::path halcrest_jobs_file() { return app_dir() / "data" / "halcrest" / "jobs.json"; }

std::string job_text(const JsonObject& job, const char* member) {
  auto found = job.find(member);
  if (found == job.end() || found->is_null()) return "";
  return trim(json_text(*found));
}

// A value that is not a list stores an empty list and so clears the cached jobs.
void save_halcrest_jobs(const JsonObject& jobs) {
  JsonObject kept = JsonObject::array();
  if (jobs.is_array()) {
    // The limit counts entries looked at, not entries kept: with 120 entries and 10 invalid among
    // the first 100, 90 are stored.
    for (std::size_t at = 0; at < jobs.size() && at < most_jobs; ++at) {
      const JsonObject& job = jobs[at];
      if (!job.is_object()) continue;
      std::string job_id = job_text(job, "job_id"), profile_id = job_text(job, "profile_id");
      if (!valid_job_ids(job_id, profile_id)) continue;
      JsonObject copy = job;
      // The IDs are stored as the trimmed text that was checked; other members of the job are kept
      // as received.
      copy["job_id"] = job_id;
      copy["profile_id"] = profile_id;
      kept.push_back(std::move(copy));
    }
  }
  write_cache(kept);
}

std::vector<JsonObject> load_halcrest_jobs() {
  JsonObject cache = load_json_object(halcrest_jobs_file());
  std::vector<JsonObject> jobs;
  auto list = cache.find("jobs");
  if (list == cache.end() || !list->is_array()) return jobs;
  for (const auto& job : *list)
    if (job.is_object()) jobs.push_back(job);
  return jobs;
}

std::vector<JsonObject> scan_halcrest_jobs(const Settings& settings) {
  std::vector<JsonObject> offered;
  // The profile is built here just to see that it can be; callers that need it build it again.
  for (auto& job : load_halcrest_jobs())
    if (offered_status(job) && halcrest_profile_for_job(settings, job)) offered.push_back(std::move(job));
  return offered;
}

std::optional<JsonObject> find_halcrest_job(const std::string& job_id) {
  for (auto& job : load_halcrest_jobs())
    if (job_text(job, "job_id") == job_id) return std::move(job);
  return std::nullopt;
}

// The job's values are laid over the profile that find_profile returns, and nothing is saved here.
std::optional<InstallProfile> halcrest_profile_for_job(const Settings& settings, const JsonObject& job) {
  long long repair_id = 0;
  auto repair = job.find("repair_id");
  // An absent, null or blank repair ID leaves 0; another value must convert, or the job gets no
  // profile.
  if (repair != job.end() && !repair->is_null() && !(repair->is_string() && trim(repair->get<std::string>()).empty())) {
    try {
      repair_id = json_int(*repair, "repair_id");
    } catch (const std::runtime_error&) {
      return std::nullopt;
    }
  }
  std::string profile_id = job_text(job, "profile_id");
  if (profile_id.empty()) return std::nullopt;
  auto profile = find_profile(settings, profile_id);
  if (!profile) return std::nullopt;
  std::string ticket = job_text(job, "ticket_number");
  // Without a ticket the profile keeps its own job reference.
  if (!ticket.empty()) profile->job_reference = ticket;
  profile->halcrest_job_id = job_text(job, "job_id");
  profile->halcrest_repair_id = repair_id;
  return profile;
}

void update_cached_job_status(const std::string& job_id, const std::string& status) {
  // Held from the read to the write, so a list saved in between cannot be overwritten with the
  // older one.
  std::lock_guard lock(halcrest_sync_lock());
  JsonObject cache = load_json_object(halcrest_jobs_file());
  auto list = cache.find("jobs");
  if (list == cache.end() || !list->is_array()) return;
  for (auto& job : *list)
    if (job.is_object() && job_text(job, "job_id") == job_id) job["status"] = status;
  // Runs even when no job matched, so the update time changes anyway.
  write_cache(*list);
}

JsonObject profile_inventory(const Settings& settings) {
  std::vector<BootImage> images = scan_images(settings);
  JsonObject inventory = JsonObject::array();
  for (const InstallProfile& profile : scan_profiles(settings)) {
    // The media ID serves as the name until an image with that ID is found; a missing bundle
    // leaves its name empty instead.
    std::string media_name = profile.media_id;
    for (const BootImage& image : images)
      if (!profile.media_id.empty() && image.media_id == profile.media_id) {
        media_name = image.name;
        break;
      }
    std::string bundle_name;
    if (!profile.app_bundle_id.empty())
      if (auto bundle = find_app_bundle(settings, profile.app_bundle_id)) bundle_name = bundle->name;
    // The JSON library turns this list of name and value pairs into one object, which becomes the
    // next array element.
    inventory.push_back({{"profile_id", profile.profile_id},
                         {"name", profile.name},
                         {"media_id", profile.media_id},
                         {"media_name", media_name},
                         {"edition_index", profile.edition_index},
                         {"edition_name", profile.edition_name},
                         {"mode", profile.mode},
                         {"wipe_disk0", profile.wipe_disk0},
                         {"app_bundle_id", profile.app_bundle_id},
                         {"app_bundle_name", bundle_name},
                         {"collect_report", profile.collect_report}});
  }
  return inventory;
}

}  // namespace tarnbeck

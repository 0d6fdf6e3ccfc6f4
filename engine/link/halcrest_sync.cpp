/*
 * Exchanges data with the Halcrest suite in three ways: a sync pass sends the profile inventory
 * and replaces the job cache, a status call reports on one job, and a forward sends one stored
 * deployment report. Each of them asks for the connection itself and ends early when there is no
 * link. The outcome of sync passes is kept in one process-wide state, used under
 * halcrest_sync_lock(). Whether a report was forwarded is kept in the report's own file instead,
 * so a pending one is still found after a restart.
 */
#include "link/halcrest_sync.h"

#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "base/clock_text.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/version.h"
#include "library/boot_image.h"
#include "library/deployment_reports.h"
#include "link/halcrest_api.h"
#include "link/halcrest_connection.h"
#include "link/halcrest_jobs.h"
#include "platform/computer_name.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

// Doubles as a marker: wait_for_link compares the previous last_error with it to tell whether the
// pass before also found no link.
constexpr const char* waiting_for_link = "Suite Link connection file was not found or could not be read";

struct SyncState {
  bool connected = false;
  std::string last_sync_utc;
  std::string last_error;
  std::string site_name;
  std::string site_url;
  long long job_count = 0;
};

// Takes no lock itself and hands out a reference, so callers hold halcrest_sync_lock() for as long
// as they use the result.
SyncState& state() {
  static SyncState shared;
  return shared;
}

std::string first_characters(const std::string& text, std::size_t count) {
  return text_excerpt(text, std::string::npos, count);
}

std::string joined_candidates() {
  std::string joined;
  for (const auto& path : halcrest_connection_candidates()) joined += (joined.empty() ? "" : ", ") + path_text(path);
  return joined;
}

// Reads the old last_error before overwriting it, because that comparison decides whether to log.
// Two passes without a link give one warning; a different failure recorded between them changes
// last_error, and the next pass warns again. last_sync_utc and the site members keep the values of
// the last good pass.
void wait_for_link() {
  std::string previous;
  {
    std::lock_guard lock(halcrest_sync_lock());
    previous = state().last_error;
    state().connected = false;
    state().last_error = waiting_for_link;
    state().job_count = 0;
  }
  if (previous != waiting_for_link)
    log::warning("Halcrest synchronisation is waiting for Suite Link. Checked: " + joined_candidates());
  save_halcrest_jobs(JsonObject::array());
}

// Report IDs whose forwarding is under way in this process. An attempt that finds its report
// here leaves it alone, so a report file is never written by two attempts at once and the
// suite is not sent the same report twice by overlapping attempts.
class ForwardsUnderWay {
 public:
  // insert() reports false in its second member when the ID is already there, so test and entry
  // are one step under the mutex and two threads cannot both get true. Whoever got true must call
  // release().
  bool claim(const std::string& report_id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(report_id).second;
  }
  void release(const std::string& report_id) {
    std::lock_guard lock(mutex_);
    ids_.erase(report_id);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> ids_;
};

ForwardsUnderWay& forwards_under_way() {
  static ForwardsUnderWay shared;
  return shared;
}

// The caller must hold the claim for report_id: the file is read before the suite call and written
// back after it, so a second writer in between would lose its changes.
void forward_claimed_report(const Settings& settings, const std::string& report_id) {
  const std::filesystem::path file = settings.deployment_reports_root() / utf8_path(report_id + ".json");
  JsonObject report = load_json_object(file);
  std::string job_id = job_text(report, "halcrest_job_id");
  // Checked on a file read after the claim was taken, so an attempt that starts just after another
  // one finished sees its mark and does not send again.
  if (job_id.empty() || !job_text(report, "halcrest_forwarded_utc").empty()) return;
  HalcrestConnection connection = load_halcrest_connection();
  if (!connection.linked()) return;
  try {
    halcrest_api_request("report",
                         {{"installation_id", connection.installation_id}, {"job_id", job_id}, {"report", report}},
                         std::chrono::seconds(30));
  } catch (const std::exception& failure) {
    // Kept for information only. Pending reports are recognised by the missing
    // halcrest_forwarded_utc, so a report with an error is tried again.
    report["halcrest_forward_error"] = first_characters(failure.what(), 500);
    save_json_object(file, report);
    log::warning("Could not forward deployment report " + report_id + " to Halcrest: " + failure.what());
    return;
  }
  report["halcrest_forwarded_utc"] = utc_stamp(std::time(nullptr));
  report.erase("halcrest_forward_error");
  // Saved before the job cache is touched: if updating the cache fails, the report is already
  // marked and is not sent a second time.
  save_json_object(file, report);
  update_cached_job_status(job_id, "completed");
  log::info("Deployment report " + report_id + " forwarded to Halcrest job " + job_id);
}

}  // namespace

JsonObject halcrest_sync_status() {
  std::lock_guard lock(halcrest_sync_lock());
  const SyncState& now = state();
  return {{"connected", now.connected}, {"last_sync_utc", now.last_sync_utc}, {"last_error", now.last_error},
          {"site_name", now.site_name}, {"site_url", now.site_url},           {"job_count", now.job_count}};
}

void record_halcrest_sync_failure(const std::string& error) {
  std::lock_guard lock(halcrest_sync_lock());
  state().connected = false;
  state().last_error = first_characters(error, 500);
}

void sync_halcrest(const Settings& settings, const std::string& server_ip) {
  HalcrestConnection connection = load_halcrest_connection();
  if (!connection.linked()) return wait_for_link();
  JsonObject inventory = profile_inventory(settings);
  JsonObject answer = halcrest_api_request("sync",
                                           {{"installation_id", connection.installation_id},
                                            {"computer_name", platform::computer_name()},
                                            {"app_version", VERSION},
                                            {"server_ip", server_ip},
                                            {"profiles", inventory}},
                                           std::chrono::seconds(20));
  auto jobs = answer.find("jobs");
  // A missing "jobs" member or one that is not an array counts as an empty list, which empties the
  // cache.
  JsonObject list = jobs != answer.end() && jobs->is_array() ? *jobs : JsonObject::array();
  // Reached only after the suite has answered, so a failed call leaves the jobs of the last good
  // pass in place. Saving comes before the state update, so connected is not set when the save
  // throws.
  save_halcrest_jobs(list);
  {
    std::lock_guard lock(halcrest_sync_lock());
    // Replaces the whole state, which also clears last_error. job_count is the length of the list
    // as received, even where the cache keeps fewer jobs.
    state() = {true,
               utc_stamp(std::time(nullptr)),
               "",
               connection.site_name,
               connection.site_url,
               static_cast<long long>(list.size())};
  }
  log::info("Halcrest synchronisation completed: " + std::to_string(inventory.size()) + " profile(s), " +
            std::to_string(list.size()) + " queued job(s)");
}

void send_halcrest_job_status(const std::string& job_id, const std::string& status, const std::string& message) {
  HalcrestConnection connection = load_halcrest_connection();
  if (!connection.linked()) return;
  halcrest_api_request(
      "job-status",
      {{"installation_id", connection.installation_id}, {"job_id", job_id}, {"status", status}, {"message", message}},
      std::chrono::seconds(10));
  update_cached_job_status(job_id, status);
}

void forward_report_to_halcrest(const Settings& settings, const std::string& report_id) {
  // Only names a stored report can have reach the reports folder.
  if (!is_catalog_id(report_id) || report_id == "." || report_id == "..") return;
  if (!forwards_under_way().claim(report_id)) return;
  // The failure is caught here so that release() below is reached; an ID left in the set would
  // make later attempts for that report return at claim().
  try {
    forward_claimed_report(settings, report_id);
  } catch (const std::exception& failure) {
    log::warning("Could not forward deployment report " + report_id + " to Halcrest: " + failure.what());
  }
  forwards_under_way().release(report_id);
}

void retry_pending_halcrest_reports(const Settings& settings) {
  for (const JsonObject& report : scan_deployment_reports(settings, 100)) {
    std::string report_id = job_text(report, "report_id");
    if (job_text(report, "halcrest_job_id").empty() || !job_text(report, "halcrest_forwarded_utc").empty() ||
        report_id.empty())
      continue;
    // The forward reads the file again under its claim, so a scan result that has gone stale does
    // no harm. It also catches its own failures, so one refused report does not hold up the rest.
    forward_report_to_halcrest(settings, report_id);
  }
}

void start_halcrest_report_forward(const Settings& settings, const std::string& report_id) {
  // Settings and ID are captured by value because the detached thread can outlive the caller's
  // objects.
  std::thread([settings, report_id] {
    platform::set_thread_name(("Halcrest-Report-" + report_id).c_str());
    forward_report_to_halcrest(settings, report_id);
  }).detach();
}

}  // namespace tarnbeck

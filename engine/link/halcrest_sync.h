#pragma once

#include <string>

#include "base/json_files.h"
#include "base/settings.h"

namespace tarnbeck {

// A copy of the sync state, taken under the lock: connected, last_sync_utc, last_error,
// site_name, site_url and job_count.
JsonObject halcrest_sync_status();

// A failed pass: connected false and the first 500 characters of the error as last_error; the
// other members and the job cache stay as they were.
void record_halcrest_sync_failure(const std::string& error);

// One synchronisation: the profile inventory goes to the suite and the jobs that come back
// replace the job cache. Without a link the cache is emptied and a warning naming the
// candidate files is logged once per change. Fails when the suite call fails.
void sync_halcrest(const Settings& settings, const std::string& server_ip);

// Tells the suite a job's new status and, once it accepted it, sets the status in the cache.
// Does nothing without a link; fails when the suite call fails.
void send_halcrest_job_status(const std::string& job_id, const std::string& status, const std::string& message = "");

// Forwards one stored report that belongs to a job and has not been forwarded, and records the
// outcome in the report's file. Never fails; an attempt for a report that another attempt is
// forwarding is left to that one.
void forward_report_to_halcrest(const Settings& settings, const std::string& report_id);

// Forwards every pending report among the 100 newest, newest first.
void retry_pending_halcrest_reports(const Settings& settings);

// Runs forward_report_to_halcrest on a thread of its own, "Halcrest-Report-{report_id}".
void start_halcrest_report_forward(const Settings& settings, const std::string& report_id);

}  // namespace tarnbeck

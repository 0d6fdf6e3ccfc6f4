#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_files.h"
#include "base/settings.h"
#include "library/install_profile.h"

namespace tarnbeck {

// The re-entrant lock of the suite sync state and of every write of the job cache. Reads of the
// cache take no lock: it is always replaced whole.
std::recursive_mutex& halcrest_sync_lock();

// data/halcrest/jobs.json under the install root.
std::filesystem::path halcrest_jobs_file();

// Stores the first 100 entries of the suite's job list that are objects with a valid job ID
// ([A-Za-z0-9._-]{3,120}) and profile ID ([A-Za-z0-9._-]{1,120}), both trimmed, with the time
// of the write; the whole file is replaced under the lock.
void save_halcrest_jobs(const JsonObject& jobs);

// The cached jobs; a missing or damaged cache gives none, and entries that are not objects are
// dropped.
std::vector<JsonObject> load_halcrest_jobs();

// The cached jobs a client may boot, in cache order: status queued or available (missing or
// empty counts as available) and a profile that can be built for them.
std::vector<JsonObject> scan_halcrest_jobs(const Settings& settings);

// The first cached job with that ID, whatever its status.
std::optional<JsonObject> find_halcrest_job(const std::string& job_id);

// The job's profile (any media) with the job's ticket as job reference, its job ID and its
// repair ID laid over it; nothing when the profile does not exist or the repair ID is not a
// whole number.
std::optional<InstallProfile> halcrest_profile_for_job(const Settings& settings, const JsonObject& job);

// Sets the status of every cached job with that ID and rewrites the cache, under the lock; a
// cache whose jobs member is not a list is left alone.
void update_cached_job_status(const std::string& job_id, const std::string& status);

// One entry per deployment profile, in profile order, as the suite's sync action takes them.
JsonObject profile_inventory(const Settings& settings);

// A member of a suite record as trimmed text; absent or null gives an empty text.
std::string job_text(const JsonObject& job, const char* member);

}  // namespace tarnbeck

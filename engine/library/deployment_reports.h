#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "base/json_files.h"
#include "base/settings.h"

namespace tarnbeck {

// Stores a report as {report_id}.json in the reports folder, with the server's fields
// server_received_utc, client_ip and report_id replacing any the client sent, logs its arrival
// and returns the report ID: "{local yyyyMMdd-HHmmss}-{computer slug, 40 at most}-{6 hex}".
std::string save_deployment_report(const Settings& settings, JsonObject report, const std::string& client_ip,
                                   std::time_t received = std::time(nullptr));

// Stored reports, newest file first: the first max(1, limit) files, less those that do not load
// as an object (their places are not refilled); each gets report_file when it lacks it.
std::vector<JsonObject> scan_deployment_reports(const Settings& settings, int limit = 50);

// Files ending in .json in the reports folder, readable or not.
std::size_t count_deployment_reports(const Settings& settings);

}  // namespace tarnbeck

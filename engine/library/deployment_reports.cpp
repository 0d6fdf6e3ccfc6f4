/*
 * Keeps deployment reports as one JSON file each in the reports folder and reads them back. Saving
 * builds an ID from time, computer name and random digits, uses it as the file name and stamps the
 * server's fields into the report. Scanning and counting share report_files for the listing, and
 * the three public functions go through reports_folder, which creates the folder first.
 */
#include "library/deployment_reports.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/clock_text.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/secure_random.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

fs::path reports_folder(const Settings& settings) {
  fs::path folder = settings.deployment_reports_root();
  fs::create_directories(folder);
  return folder;
}

// The text of a member for naming and logging: absent or null counts as missing.
std::optional<std::string> member_text(const JsonObject& report, const char* key) {
  auto found = report.find(key);
  if (found == report.end() || found->is_null()) return std::nullopt;
  return json_text(*found);
}

// Client text reaches the file name only through slugify. The fallback covers an absent, null or
// empty name; a name of 50 letters is cut to 40.
std::string computer_slug(const JsonObject& report) {
  std::string computer = member_text(report, "computer_name").value_or("");
  if (computer.empty()) computer = "computer";
  std::string slug = slugify(computer);
  if (slug.size() > 40) slug.resize(40);
  return slug;
}

// The time stamp in the ID resolves to seconds, so this suffix keeps apart two reports that one
// computer sends within the same second.
std::string random_suffix() {
  auto bytes = platform::secure_random_bytes(3);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
  return hex;
}

std::vector<fs::path> report_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code type_error;
    if (entry.path().extension() == ".json" && entry.is_regular_file(type_error)) files.push_back(entry.path());
  }
  return files;
}

}  // namespace

std::string save_deployment_report(const Settings& settings, JsonObject report, const std::string& client_ip,
                                   std::time_t received) {
  fs::path folder = reports_folder(settings);
  const std::string report_id =
      local_stamp(received, "%Y%m%d-%H%M%S") + "-" + computer_slug(report) + "-" + random_suffix();
  // Assigned after the client's members are in place, so these values overwrite whatever the
  // client sent under the same keys.
  report["server_received_utc"] = utc_stamp(received);
  report["client_ip"] = client_ip;
  report["report_id"] = report_id;
  save_json_object(folder / (report_id + ".json"), report);
  log::info("Deployment report " + report_id + " received from " + client_ip + " (" +
            member_text(report, "computer_name").value_or("unknown") + " / " +
            member_text(report, "job_reference").value_or("no job reference") + ")");
  return report_id;
}

std::vector<JsonObject> scan_deployment_reports(const Settings& settings, int limit) {
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const fs::path& file : report_files(reports_folder(settings))) {
    std::error_code error;
    auto written = fs::last_write_time(file, error);
    // A file whose time cannot be read, for instance because it was just deleted, is dropped
    // before the limit applies and takes no place.
    if (!error) files.emplace_back(written, file);
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // The lower bound of 1 comes before the cast because a negative limit would turn into a huge
  // unsigned number and select the whole folder.
  files.resize(std::min(files.size(), static_cast<std::size_t>(std::max(1, limit))));
  std::vector<JsonObject> reports;
  for (const auto& [written, file] : files) {
    std::optional<JsonObject> stored = read_json_object(file);
    if (!stored) continue;
    JsonObject report = std::move(*stored);
    // Here a stored value wins, unlike the server's fields when saving.
    if (!report.contains("report_file")) report["report_file"] = path_text(file.filename());
    reports.push_back(std::move(report));
  }
  return reports;
}

std::size_t count_deployment_reports(const Settings& settings) { return report_files(reports_folder(settings)).size(); }

}  // namespace tarnbeck

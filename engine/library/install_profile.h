#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"

namespace tarnbeck {

// One deployment profile: a folder below profiles_root with profile.json and autounattend.xml.
struct InstallProfile {
  std::string profile_id;
  std::string name;
  std::string media_id;
  long long edition_index = 0;
  std::string edition_name;
  std::string mode = "guided";
  std::filesystem::path folder;
  std::filesystem::path answer_file;
  bool wipe_disk0 = false;
  std::string username;
  std::string job_reference;
  std::string computer_name;
  std::string app_bundle_id;
  bool collect_report = true;
  std::string halcrest_job_id;
  long long halcrest_repair_id = 0;
};

// Valid profiles ordered by lower-cased folder name; with a media ID, only that media's.
std::vector<InstallProfile> scan_profiles(const Settings& settings,
                                          const std::optional<std::string>& media_id = std::nullopt);

// The first scanned profile with that ID (and media, when given), or nothing.
std::optional<InstallProfile> find_profile(const Settings& settings, const std::string& profile_id,
                                           const std::optional<std::string>& media_id = std::nullopt);

}  // namespace tarnbeck

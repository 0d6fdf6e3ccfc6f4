/*
 * Loads installation profiles from the folders below the profiles root. scan_profiles walks the
 * catalog folders, skips incomplete ones, applies the media filter and hands the JSON record to
 * read_profile. The member helpers there supply the defaults, and a number that cannot be
 * converted throws, which drops that one profile with a warning. find_profile is a search over the
 * same scan, so it sees the same profiles.
 */
#include "library/install_profile.h"

#include "base/log.h"
#include "base/paths.h"
#include "library/boot_image.h"
#include "library/catalog_folders.h"

namespace tarnbeck {
namespace {

// A member that is present but not truthy is treated like an absent one, so an empty name still
// gets the derived name.
std::string text_member(const JsonObject& record, const char* key, const std::string& fallback = "") {
  auto found = record.find(key);
  if (found == record.end() || !json_truthy(*found)) return fallback;
  return json_text(*found);
}

// Absent or untruthy gives 0, but a truthy value that is no integer, such as "six", makes json_int
// throw; scan_profiles catches that.
long long int_member(const JsonObject& record, const char* key) {
  auto found = record.find(key);
  if (found == record.end() || !json_truthy(*found)) return 0;
  return json_int(*found, key);
}

// The fallback applies only when the key is absent. A present falsy value counts as false even
// where the default is true, as with collect_report.
bool bool_member(const JsonObject& record, const char* key, bool fallback) {
  auto found = record.find(key);
  return found == record.end() ? fallback : json_truthy(*found);
}

InstallProfile read_profile(const JsonObject& record, const std::string& profile_id,
                            const std::filesystem::path& folder) {
  InstallProfile profile;
  profile.profile_id = profile_id;
  profile.name = text_member(record, "name", derived_name(profile_id));
  profile.media_id = text_member(record, "media_id");
  profile.edition_index = int_member(record, "edition_index");
  profile.edition_name = text_member(record, "edition_name");
  profile.mode = text_member(record, "mode", "guided");
  profile.folder = folder;
  profile.answer_file = folder / "autounattend.xml";
  profile.wipe_disk0 = bool_member(record, "wipe_disk0", false);
  profile.username = text_member(record, "username");
  profile.job_reference = text_member(record, "job_reference");
  profile.computer_name = text_member(record, "computer_name");
  profile.app_bundle_id = text_member(record, "app_bundle_id");
  profile.collect_report = bool_member(record, "collect_report", true);
  profile.halcrest_job_id = text_member(record, "halcrest_job_id");
  profile.halcrest_repair_id = int_member(record, "halcrest_repair_id");
  return profile;
}

}  // namespace

std::vector<InstallProfile> scan_profiles(const Settings& settings, const std::optional<std::string>& media_id) {
  std::vector<InstallProfile> profiles;
  for (const auto& [id, folder] : catalog_folders(settings.profiles_root())) {
    JsonObject record = load_json_object(folder / "profile.json");
    std::error_code error;
    // Incomplete folders are passed over without a log entry. The check also means that
    // answer_file named a regular file when the profile was read.
    if (record.empty() || !std::filesystem::is_regular_file(folder / "autounattend.xml", error)) continue;
    // Without a media ID there is no filter, whereas an empty string selects the profiles that
    // record no media. Filtering before the conversion keeps invalid profiles of other media out
    // of the log.
    if (media_id && text_member(record, "media_id") != *media_id) continue;
    // Caught per folder, so that one invalid profile does not hide the others.
    try {
      profiles.push_back(read_profile(record, id, folder));
    } catch (const std::exception& e) {
      log::warning("Ignoring invalid installation profile " + path_text(folder) + ": " + e.what());
    }
  }
  return profiles;
}

std::optional<InstallProfile> find_profile(const Settings& settings, const std::string& profile_id,
                                           const std::optional<std::string>& media_id) {
  for (auto& profile : scan_profiles(settings, media_id))
    if (profile.profile_id == profile_id) return profile;
  return std::nullopt;
}

}  // namespace tarnbeck

/*
 * Checks which profile folders scan_profiles accepts, the defaults it fills in, and how the media
 * filter and find_profile select among them. The profiles are written as real folders in a
 * temporary application directory.
 */
#include "library/install_profile.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// Passing false for answer_file leaves out autounattend.xml and so creates an incomplete profile.
void write_profile(const TempAppDir& dir, const std::string& id, const std::string& json, bool answer_file = true) {
  dir.write("data/profiles/" + id + "/profile.json", json);
  if (answer_file) dir.write("data/profiles/" + id + "/autounattend.xml", "<unattend/>");
}

TEST(ScanProfiles, SkipsIncompleteAndInvalidFoldersWithAWarning) {
  TempAppDir dir;
  testing::LogCapture log;
  // The edition index is given as a string on purpose; it must still be read as the number 6.
  write_profile(dir, "good", R"({"name": "Shop PC", "media_id": "win11", "edition_index": "6", "mode": "clean_disk0",
                                 "wipe_disk0": true, "collect_report": false, "halcrest_repair_id": 42})");
  write_profile(dir, "bad-index", R"({"name": "Bad", "edition_index": "six"})");
  write_profile(dir, "no-answer", R"({"name": "No answer"})", false);
  write_profile(dir, "empty", "{}");
  write_profile(dir, "invalid", "[1]");
  write_profile(dir, "derived-name", R"({"media_id": "win10"})");
  auto profiles = scan_profiles(default_config());
  std::vector<std::string> warnings = log.records(log::Level::warning);

  // Only "derived-name" and "good" are complete and valid, and they come back in name order, not
  // in the order written.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].profile_id, "derived-name");
  EXPECT_EQ(profiles[0].name, "Derived Name");
  EXPECT_EQ(profiles[0].mode, "guided");
  EXPECT_TRUE(profiles[0].collect_report);
  const InstallProfile& good = profiles[1];
  EXPECT_EQ(good.edition_index, 6);
  EXPECT_TRUE(good.wipe_disk0);
  EXPECT_FALSE(good.collect_report);
  EXPECT_EQ(good.halcrest_repair_id, 42);
  EXPECT_EQ(good.answer_file, dir.path() / "data/profiles/good/autounattend.xml");
  // One warning for four rejected folders: "bad-index" fails during conversion, while the missing
  // answer file, the empty object and the array are skipped silently.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("[WARNING] Ignoring invalid installation profile "), std::string::npos);
  EXPECT_NE(warnings[0].find("bad-index: "), std::string::npos);
}

TEST(ScanProfiles, MediaFilterAndLookup) {
  TempAppDir dir;
  write_profile(dir, "a", R"({"name": "A", "media_id": "win11"})");
  // No image folder exists for either media ID, which shows that a profile is listed without its
  // media being present.
  write_profile(dir, "b", R"({"name": "B", "media_id": "gone-media"})");
  Config config = default_config();
  EXPECT_EQ(scan_profiles(config).size(), 2u);
  EXPECT_EQ(scan_profiles(config, std::string("win11")).size(), 1u);
  EXPECT_TRUE(find_profile(config, "b"));
  EXPECT_FALSE(find_profile(config, "b", std::string("win11")));
  // Profile IDs are compared with their case, so "A" does not find "a".
  EXPECT_FALSE(find_profile(config, "A"));
}

}  // namespace
}  // namespace tarnbeck

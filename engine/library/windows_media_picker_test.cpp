/*
 * Checks select_windows_media with string streams in place of the console: an empty catalog,
 * lookup by ID, and the numbered prompt. Failures are compared by their message, which the failure
 * helper extracts from the exception.
 */
#include "library/windows_media_picker.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// The boot.wim makes the folder count as an image; the type in the JSON then decides whether the
// picker offers it.
void add_media(TempAppDir& dir, const std::string& image_id, const std::string& json) {
  dir.write("data/http/images/" + image_id + "/boot.wim", "x");
  dir.write("data/http/images/" + image_id + "/image.json", json);
}

// Returns an empty string when the action does not throw, so a missing failure shows up as a
// mismatch with the expected message.
std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SelectWindowsMedia, NothingImported) {
  TempAppDir dir;
  // The catalog is not empty here, but a plain WIM image is no Windows installer.
  add_media(dir, "pe", R"({"type": "wim"})");
  std::istringstream in("1\n");
  std::ostringstream out;
  EXPECT_EQ(failure([&] { select_windows_media(default_config(), std::nullopt, in, out); }),
            "No complete Windows installers have been imported");
}

TEST(SelectWindowsMedia, ByImageIdOrMediaIdDisabledIncluded) {
  TempAppDir dir;
  add_media(dir, "win11", R"({"name": "Windows 11", "type": "windows_media", "media_id": "win11-media"})");
  // Without a media_id this entry can be found by its image ID alone, and being disabled does not
  // exclude it.
  add_media(dir, "win10", R"({"name": "Windows 10", "type": "windows_media", "enabled": false})");
  std::istringstream in;
  std::ostringstream out;
  EXPECT_EQ(select_windows_media(default_config(), "win11", in, out).name, "Windows 11");
  EXPECT_EQ(select_windows_media(default_config(), "win11-media", in, out).name, "Windows 11");
  EXPECT_EQ(select_windows_media(default_config(), "win10", in, out).name, "Windows 10");
  EXPECT_EQ(failure([&] { select_windows_media(default_config(), "win12", in, out); }),
            "Windows media was not found: win12");
  // Nothing was printed by the lookups above, not even by the one that failed, so a wanted ID does
  // not lead to the prompt.
  EXPECT_EQ(out.str(), "");
}

TEST(SelectWindowsMedia, PromptListsEntriesAndJudgesTheAnswer) {
  TempAppDir dir;
  add_media(dir, "a", R"({"name": "Alpha", "type": "windows_media", "editions": [{"index": 1}, {"index": 2}]})");
  add_media(dir, "b", R"({"name": "Beta", "type": "windows_media"})");
  add_media(dir, "pe", R"({"type": "wim"})");
  // "pe" is not listed, so the valid numbers are 1 and 2, and 3 is already out of range although
  // three folders exist. The last number overflows while being parsed and therefore counts as
  // invalid, not as out of range.
  const std::pair<const char*, const char*> cases[] = {
      {" 2 \n", "Beta"},
      {"x\n", "Enter a valid installer number"},
      {"\n", "Enter a valid installer number"},
      {"1.5\n", "Enter a valid installer number"},
      {"0\n", "Installer number is out of range"},
      {"3\n", "Installer number is out of range"},
      {"99999999999999999999\n", "Enter a valid installer number"},
  };
  for (const auto& [answer, expected] : cases) {
    std::istringstream in(answer);
    std::ostringstream out;
    std::string result = failure([&] {
      BootImage image = select_windows_media(default_config(), std::nullopt, in, out);
      // Throwing the chosen name lets failure return it, so that successful picks and error
      // messages can share one table of expected strings.
      throw std::runtime_error(image.name);
    });
    EXPECT_EQ(result, expected) << answer;
    // The list and prompt come before the answer is judged, so the output is the same for good and
    // bad answers.
    EXPECT_EQ(out.str(),
              "\nAvailable Windows installers:\n  1. Alpha (2 editions)\n  2. Beta (0 editions)\n"
              "Select installer number: ");
  }
}

}  // namespace
}  // namespace tarnbeck

/*
 * Looks up names in small folder trees written in upper, mixed and lower case, and checks which
 * entry comes back or that none does. A table covers find_ignoring_case, and the last lines tell
 * it apart from the variant that accepts regular files alone.
 */
#include "base/case_blind_path.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

TEST(CaseBlindPath, FindsWindowsMediaNamesWhateverTheirCase) {
  testing::TempAppDir dir;
  dir.write("upper/SETUP.EXE", "MZ");
  dir.write("upper/SOURCES/BOOT.WIM", "W");
  dir.write("mixed/Sources/Install.Wim", "W");
  dir.write("both/sources/boot.wim", "exact");
  // Where the file system ignores case this is the same folder as sources, so only a
  // case-sensitive one puts the exact-name rule to work.
  dir.write("both/Sources/boot.wim", "other");
  const auto root = dir.path();
  struct Case {
    const char* folder;
    const char* relative;
    const char* expected;  // relative to the folder; nullptr: not found
  } cases[] = {
      {"upper", "setup.exe", "SETUP.EXE"},
      {"upper", "sources/boot.wim", "SOURCES/BOOT.WIM"},
      {"mixed", "sources/install.wim", "Sources/Install.Wim"},
      {"both", "sources/boot.wim", "sources/boot.wim"},
      {"upper", "sources/install.wim", nullptr},
      {"upper", "../upper/SETUP.EXE", nullptr},
      {"upper", "sources//boot.wim", nullptr},
  };
  for (const Case& c : cases) {
    auto found = find_ignoring_case(root / c.folder, c.relative);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.relative;
      continue;
    }
    ASSERT_TRUE(found) << c.relative;
    const auto expected = root / c.folder / utf8_path(c.expected);
    // Compares the files and not their spelling, since an exact lookup on Windows succeeds with
    // the requested case and returns that.
    EXPECT_TRUE(std::filesystem::equivalent(*found, expected)) << c.relative;
#ifndef _WIN32
    EXPECT_EQ(*found, expected) << c.relative;  // the media's own spelling, found without case
#endif
  }
  EXPECT_TRUE(find_ignoring_case(root / "upper", "sources"));
  EXPECT_FALSE(find_file_ignoring_case(root / "upper", "sources"));
  EXPECT_TRUE(find_file_ignoring_case(root / "upper", "Sources/Boot.wim"));
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks the text of log lines and how the log behaves on disk. The first test formats a fixed
 * time, the second writes through a real file in a temporary folder and reads the bytes back.
 */
#include <gtest/gtest.h>

#include "core/desktop_log.h"
#include "core/test_folder.h"

namespace tarnbeck::desktop {
namespace {

TEST(DesktopLog, LinesCarryTheLocalTimeToTheSecondAndEndInCrLf) {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025.
  local.tm_year = 125;
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 9;
  EXPECT_EQ(desktop_log_line(local, "Tarnbeck Desktop 0.9.2 opened"),
            "2025-03-01 14:05:09 Tarnbeck Desktop 0.9.2 opened\r\n");
  EXPECT_EQ(format_message("server process started pid=%d", 4242), "server process started pid=4242");
  EXPECT_EQ(format_message("Tarnbeck Desktop %s opened", "0.9.2"), "Tarnbeck Desktop 0.9.2 opened");
}

TEST(DesktopLog, AppendsAndDropsLinesItCannotWrite) {
  TestFolder folder;
  DesktopLog log(folder.path() / "tarnbeck-desktop.log");
  log.write("one");
  log.write("two");
  std::string text = folder.read("tarnbeck-desktop.log");
  // Each line is a 19-character time, a space, three letters and CR LF, 25 bytes in all, so the
  // second line starts at offset 25.
  ASSERT_EQ(text.size(), 2 * 20 + 3 + 3 + 4);
  EXPECT_EQ(text.substr(19, 6), " one\r\n");
  EXPECT_EQ(text.substr(25 + 19), " two\r\n");
  // The parent folder does not exist, and writing must not create it.
  DesktopLog nowhere(folder.path() / "missing" / "x.log");
  nowhere.write("lost");
  EXPECT_FALSE(folder.exists("missing"));
}

}  // namespace
}  // namespace tarnbeck::desktop

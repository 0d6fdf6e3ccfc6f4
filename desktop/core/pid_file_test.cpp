/*
 * Checks the PID parser against a table of accepted and refused texts, then takes a real file
 * through missing, written and overlong states.
 */
#include "core/pid_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/test_folder.h"

namespace tarnbeck::desktop {
namespace {

// "+-3" is refused because the value left after the plus is negative, and the long row of nines
// because it overflows.
TEST(PidFile, ParsesPositiveDecimalIdentifiersOnly) {
  const struct {
    const char* text;
    std::optional<long> pid;
  } cases[] = {
      {"4242", 4242},
      {" 4242\r\n", 4242},
      {"\t17\n", 17},
      {"+8", 8},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"12a", std::nullopt},
      {"abc", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"++3", std::nullopt},
      {"+-3", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << '"' << c.text << '"';
}

TEST(PidFile, WritesDigitsWithoutLineEndAndReadsThemBack) {
  TestFolder folder;
  auto file = folder.path() / "tarnbeck-desktop.pid";
  EXPECT_EQ(read_pid(file), std::nullopt);
  ASSERT_TRUE(write_pid(file, 31337));
  EXPECT_EQ(folder.read("tarnbeck-desktop.pid"), "31337");
  EXPECT_EQ(read_pid(file), 31337);
  // 100 digits exceed the 64 bytes read_pid accepts, so the length refuses them before any
  // parsing.
  folder.write("tarnbeck-desktop.pid", std::string(100, '1'));
  EXPECT_EQ(read_pid(file), std::nullopt);
}

}  // namespace
}  // namespace tarnbeck::desktop

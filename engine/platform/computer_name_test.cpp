/*
 * Checks the naming rule on supplied values, then on the machine that runs the test.
 */
#include "platform/computer_name.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tarnbeck::platform {
namespace {

TEST(ComputerName, EnvironmentFirstThenHostNameCutAtTheFirstDot) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"WORKSHOP-PC", "ignored.example", "WORKSHOP-PC"},
      {"", "Bench-Host.shop.local", "Bench-Host"},
      {"", "bench", "bench"},
      {"Odd.Name", "x", "Odd"},
      {"", "", ""},
  };
  for (const auto& [environment, host, expected] : cases) EXPECT_EQ(computer_name_from(environment, host), expected);
  // The real name differs by machine, so only the cut at the dot can be checked; an empty name
  // passes too.
  EXPECT_EQ(computer_name().find('.'), std::string::npos);
}

}  // namespace
}  // namespace tarnbeck::platform

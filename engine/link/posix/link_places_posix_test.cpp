/*
 * Checks the order of the link record candidates on a POSIX host by changing the environment and
 * asking for the list anew each time. The fixed machine record comes first, the two places in the
 * program's folder come second and last, and the user's record stands just before the last.
 */
#include "link/link_places.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "link/halcrest_connection.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

TEST(LinkPlacesPosix, MachineRecordUnderEtcThenInstallRootThenTheXdgConfigFolder) {
  testing::TempAppDir dir;
  testing::ScopedEnvironment environment;
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {"/home/u/.cfg", "/home/u/.cfg/tarnbeck/link.json"},
      {std::nullopt, "/home/u/.config/tarnbeck/link.json"},
      {"relative/cfg", "/home/u/.config/tarnbeck/link.json"},  // XDG ignores a relative folder
  };
  for (const auto& [config_home, user_record] : cases) {
    // PROGRAMDATA is set on purpose: the search for a colon below would find any path built from
    // it.
    environment.set("XDG_CONFIG_HOME", config_home).set("HOME", "/home/u").set("PROGRAMDATA", "C:/ProgramData");
    std::vector<fs::path> candidates = halcrest_connection_candidates();
    EXPECT_EQ(candidates.front(), fs::path("/etc/tarnbeck/link.json"));
    EXPECT_EQ(candidates[1], dir.path() / "link.json");
    EXPECT_EQ(candidates[candidates.size() - 2], user_record);
    for (const fs::path& path : candidates) EXPECT_EQ(path_text(path).find(':'), std::string::npos) << path;
  }
  // With neither variable set, the list must still end with the fallback in the program's folder.
  environment.set("XDG_CONFIG_HOME", std::nullopt).set("HOME", std::nullopt);
  EXPECT_EQ(halcrest_connection_candidates().back(), dir.path() / "halcrest-suite.json");
}

}  // namespace
}  // namespace tarnbeck

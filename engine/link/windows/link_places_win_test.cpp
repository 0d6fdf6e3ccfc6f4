/*
 * Checks the first and last link record candidates on Windows, with and without PROGRAMDATA. The
 * list is built anew on each call, so a changed variable takes effect at once.
 */
#include "link/link_places.h"

#include <gtest/gtest.h>

#include "link/halcrest_connection.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

TEST(LinkPlacesWindows, ProgramDataOrItsUsualFolderComesFirst) {
  testing::TempAppDir dir;
  testing::ScopedEnvironment environment;
  // With the user folders cleared as well, the list depends only on PROGRAMDATA and the temporary
  // program folder.
  environment.set("PROGRAMDATA", std::nullopt).set("LOCALAPPDATA", std::nullopt).set("APPDATA", std::nullopt);
  EXPECT_EQ(halcrest_connection_candidates().front(),
            fs::path("C:/ProgramData") / "Halcrest Suite" / "Tarnbeck" / "link.json");
  environment.set("PROGRAMDATA", "D:/Data");
  EXPECT_EQ(halcrest_connection_candidates().front(),
            fs::path("D:/Data") / "Halcrest Suite" / "Tarnbeck" / "link.json");
  EXPECT_EQ(halcrest_connection_candidates().back(), dir.path() / "halcrest-suite.json");
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks that consecutive claims of one name get different IDs and that a claim leaves its folder
 * on disk.
 */
#include "media/media_id.h"

#include <gtest/gtest.h>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

TEST(ClaimMediaId, EachClaimOwnsItsFolderBeforeTheNextOneLooks) {
  testing::TempAppDir dir;
  Settings settings;
  dir.write("data/http/images/win11/image.json", "{}");  // taken in the catalog, not in the media root
  const auto root = settings.windows_media_root();
  // The catalog holds "win11", so the first claim gets "-2"; the folder it creates pushes the
  // second to "-3".
  const auto first = claim_media_id(settings, "Win11", root);
  const auto second = claim_media_id(settings, "Win11", root);
  EXPECT_EQ(first.first, "win11-2");
  EXPECT_EQ(second.first, "win11-3");
  EXPECT_TRUE(std::filesystem::is_directory(first.second));
  EXPECT_EQ(second.second, root / "win11-3");
}

}  // namespace
}  // namespace tarnbeck

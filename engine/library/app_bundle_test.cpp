/*
 * Writes bundle folders into a temporary application directory and checks which of them the scan
 * lists, in what order and with what names.
 */
#include "library/app_bundle.h"

#include <gtest/gtest.h>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

// Two of six folders qualify: the others hold broken JSON, a list, no manifest, or a folder name
// with characters an ID may not have. B-tools comes first although it was written second.
TEST(ScanAppBundles, ObjectsOnlyInFolderOrderWithNameFallback) {
  testing::TempAppDir dir;
  dir.write("data/http/packages/workshop-essentials/bundle.json",
            R"({"name": "Workshop Essentials", "description": "Browsers", "installers": [{"file": "a.msi"}, 7, "x"]})");
  dir.write("data/http/packages/B-tools/bundle.json", R"({"installers": "not a list"})");
  dir.write("data/http/packages/broken/bundle.json", "{");
  dir.write("data/http/packages/list/bundle.json", "[1]");
  dir.write("data/http/packages/no manifest/readme.txt", "x");
  dir.write("data/http/packages/bad name!/bundle.json", R"({"name": "Hidden"})");
  auto bundles = scan_app_bundles(Settings());
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0].bundle_id, "B-tools");
  // No name is recorded, so it is derived from the folder name.
  EXPECT_EQ(bundles[0].name, "B Tools");
  EXPECT_TRUE(bundles[0].installers.empty());
  EXPECT_EQ(bundles[1].name, "Workshop Essentials");
  EXPECT_EQ(bundles[1].description, "Browsers");
  EXPECT_EQ(bundles[1].installers, (std::vector<JsonObject>{{{"file", "a.msi"}}}));
  EXPECT_EQ(find_app_bundle(Settings(), "workshop-essentials")->name, "Workshop Essentials");
  // The lookup respects letter case, unlike the folder order.
  EXPECT_FALSE(find_app_bundle(Settings(), "Workshop-Essentials"));
}

}  // namespace
}  // namespace tarnbeck

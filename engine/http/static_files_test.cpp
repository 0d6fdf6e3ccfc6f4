#include "http/static_files.h"

#include <gtest/gtest.h>

#include "http/url.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

TEST(SafeStaticPath, ServesRegularFilesInsideTheRootOnly) {
  TempAppDir dir;
  dir.write("root/images/win/boot.wim", "x");
  dir.write("root/a b.txt", "x");
  dir.write("config.json", "{}");
  const auto root = dir.path() / "root";
  const std::pair<const char*, bool> cases[] = {
      {"/images/win/boot.wim", true},
      {"//images//./win/boot.wim", true},
      {"/images\\win\\boot.wim", true},
      {"/a%20b.txt", true},
      {"/images/../config.json", false},
      {"/images/%2e%2e/config.json", false},
      {"/images\\..\\config.json", false},
      {"/../config.json", false},
      {"/images", false},
      {"/", false},
      {"", false},
      {"/missing", false},
      {"/images/win/boot.wim/x", false},
  };
  for (const auto& [url, served] : cases) EXPECT_EQ(safe_static_path(root, url).has_value(), served) << url;
}

TEST(SafeStaticPath, FollowsLinksButNotOutOfTheRoot) {
  TempAppDir dir;
  dir.write("root/images/win/boot.wim", "x");
  dir.write("config.json", "{}");
  if (!dir.link("config.json", "root/link.json") || !dir.link("root/images/win/boot.wim", "root/inner-link"))
    GTEST_SKIP() << "symbolic links cannot be made here";
  EXPECT_FALSE(safe_static_path(dir.path() / "root", "/link.json"));
  EXPECT_TRUE(safe_static_path(dir.path() / "root", "/inner-link"));
}

TEST(ContentTypes, ByExtensionWithOctetStreamForTheRest) {
  EXPECT_EQ(content_type_for("x/a.json"), "application/json");
  EXPECT_EQ(content_type_for("x/a.PNG"), "image/png");
  EXPECT_EQ(content_type_for("x/wimboot"), "application/octet-stream");
  EXPECT_EQ(content_type_for("x/boot.wim"), "application/octet-stream");
  EXPECT_EQ(content_type_for("x/BCD"), "application/octet-stream");
  EXPECT_EQ(content_type_for("x/tool.efi"), "application/octet-stream");
}

TEST(Url, PercentDecodingAndQueries) {
  EXPECT_EQ(percent_decode("%2e%2E/a%20b"), "../a b");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(query_value("edition=6&profile=p1", "profile"), "p1");
  EXPECT_EQ(query_value("token=&token=abc", "token"), "abc");
  EXPECT_EQ(query_value("token=", "token"), std::nullopt);
  EXPECT_EQ(query_value("x=1&edition=2&edition=3", "edition"), "2");
}

}  // namespace
}  // namespace tarnbeck

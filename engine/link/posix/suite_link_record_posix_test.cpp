#include "link/suite_link_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/json_files.h"
#include "base/paths.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SuiteLinkRecordPosix, TheTokenIsKeptInClearInAFileOnlyItsOwnerReads) {
  testing::TempAppDir dir;
  const fs::path file = dir.path() / "etc" / "tarnbeck" / "link.json";
  save_suite_link(file, "https://shop.example", "abcdefghijklmnopqrst");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  JsonObject record = JsonObject::parse(read_file(file));
  std::vector<std::string> names;
  for (const auto& [name, value] : record.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"site_url", "connection_token", "installation_id"}));
  EXPECT_EQ(record["site_url"], "https://shop.example");
  EXPECT_EQ(record["connection_token"], "abcdefghijklmnopqrst");
  const std::string id = record["installation_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(SuiteLinkRecordPosix, UnlinkKeepsTheInstallationIdAndARelinkReusesIt) {
  testing::TempAppDir dir;
  const fs::path file = dir.path() / "link.json";
  dir.write("link.json", R"({"site_url": "https://old.example", "installation_id": "{inst-1}", "site_name": "Shop",
                             "protected_token": "AAAA"})");
  save_suite_link(file, "https://new.example", "abcdefghijklmnopqrst");
  JsonObject linked = JsonObject::parse(read_file(file));
  EXPECT_EQ(linked["installation_id"], "{inst-1}");
  EXPECT_EQ(linked["site_name"], "Shop");
  EXPECT_FALSE(linked.contains("protected_token"));

  clear_suite_link(file);
  JsonObject unlinked = JsonObject::parse(read_file(file));
  EXPECT_EQ(unlinked, (JsonObject{{"site_url", ""}, {"connection_token", ""}, {"installation_id", "{inst-1}"}}));
  EXPECT_EQ(mode_of(file), 0600u);
}

}  // namespace
}  // namespace tarnbeck

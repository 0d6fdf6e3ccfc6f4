/*
 * Checks the link record on a POSIX host by saving, clearing and reloading it in a temporary
 * program folder. The tests look at the JSON that reaches the disk, at the permissions of file and
 * folder, and at what a relink carries over from an earlier record. One test also goes through
 * load_halcrest_connection, to show that the engine reads back what was saved.
 */
#include "link/suite_link_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/json_files.h"
#include "base/paths.h"
#include "link/halcrest_connection.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type bits that stat returns in the same field: a regular file of mode
// 0100600 gives 0600.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(SuiteLinkRecordPosix, TheTokenIsKeptInClearInAFileOnlyItsOwnerReads) {
  testing::TempAppDir dir;
  // Neither folder exists yet, so the save has to create both, and the inner one has to end up
  // closed to others.
  const fs::path file = dir.path() / "etc" / "tarnbeck" / "link.json";
  save_suite_link(file, "https://shop.example", "abcdefghijklmnopqrst");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  JsonObject record = JsonObject::parse(read_file(file));
  std::vector<std::string> names;
  for (const auto& [name, value] : record.items()) names.push_back(name);
  // The vector comparison covers the order of the members as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"site_url", "connection_token", "installation_id"}));
  EXPECT_EQ(record["site_url"], "https://shop.example");
  EXPECT_EQ(record["connection_token"], "abcdefghijklmnopqrst");
  const std::string id = record["installation_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The record must be the only entry, so writing it may leave no temporary file behind.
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
  // A token left from a protected record must not stand beside the new one.
  EXPECT_FALSE(linked.contains("protected_token"));

  clear_suite_link(file);
  JsonObject unlinked = JsonObject::parse(read_file(file));
  // Comparing the whole object also proves that site_name is gone, not just emptied.
  EXPECT_EQ(unlinked, (JsonObject{{"site_url", ""}, {"connection_token", ""}, {"installation_id", "{inst-1}"}}));
  EXPECT_EQ(mode_of(file), 0600u);
}

// A link saved with such a token or identifier would look made but never connect.
TEST(SuiteLinkRecordPosix, ATokenTheEngineCouldNotSendIsRefusedAndAnUnreadableIdReplaced) {
  testing::TempAppDir dir;
  const fs::path file = dir.path() / "link.json";
  const std::string before = R"({"site_url": "https://old.example", "installation_id": "x y", "connection_token": "t"})";
  dir.write("link.json", before);
  // One case for each kind of refusal: a line break, a tab, a byte that is never valid in UTF-8,
  // and the delete character 0x7f.
  for (const std::string& token : {std::string("abcdefghij\nklmnopqrst"), std::string("abcdefghij\tklmnopqrst"),
                                  std::string("abcdefghij\xffklmnopqrst"), std::string("abcdefghij\x7fklmnopqrst")}) {
    EXPECT_THROW(save_suite_link(file, "https://new.example", token), std::runtime_error) << token;
    EXPECT_EQ(read_file(file), before);
  }

  // The two bytes c3 a9 are one valid UTF-8 character, so a token beyond ASCII is accepted.
  save_suite_link(file, "https://new.example", "abcdefghij\xc3\xa9klmnopqrst");
  const HalcrestConnection connection = load_halcrest_connection();
  EXPECT_EQ(connection.token, "abcdefghij\xc3\xa9klmnopqrst");
  EXPECT_NE(connection.installation_id, "x y");
  EXPECT_TRUE(supported_installation_id(connection.installation_id)) << connection.installation_id;
}

// The launcher and older versions wrote other member names and letter cases; a relink keeps the
// installation the suite knows.
TEST(SuiteLinkRecordPosix, ARelinkKeepsTheIdentityOfARecordWithOlderNames) {
  testing::TempAppDir dir;
  const fs::path file = dir.path() / "link.json";
  // The members sit inside a "Halcrest" object here, with hyphens, capitals and Business_Name in
  // place of site_name.
  dir.write("link.json", R"({"Halcrest": {"Site-URL": "https://old.example", "Installation-ID": "{inst-7}",
                                          "Business_Name": "Shop", "Token": "t"}})");
  save_suite_link(file, "https://new.example", "abcdefghijklmnopqrst");
  JsonObject linked = JsonObject::parse(read_file(file));
  EXPECT_EQ(linked["installation_id"], "{inst-7}");
  EXPECT_EQ(linked["site_name"], "Shop");
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks where link records are looked for, which one is chosen, how its members are read and what
 * is logged when it cannot be used. The LinkPlaces tests compare candidate lists built from fixed
 * folders and need no files. The LinkRecord tests write real files into a temporary install root
 * and load them through the public functions, with the environment redirected and the log
 * captured. The last test covers the decoding of protected tokens without opening them.
 */
#include "link/halcrest_connection.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/token_encoding.h"
#include "link/link_places.h"
#include "platform/data_protection.h"
#include "test_support/log_capture.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// Gives its tests a temporary install root, so relative paths such as "app/link.json" are
// candidates below that root.
class LinkRecord : public ::testing::Test {
 protected:
  // The user folders are unset and PROGRAMDATA points below the temporary directory, so link
  // records in those folders of the machine running the tests cannot change a result.
  LinkRecord() {
    environment.set("PROGRAMDATA", path_text(dir.path() / "ProgramData"))
        .set("LOCALAPPDATA", std::nullopt)
        .set("APPDATA", std::nullopt);
  }

  // Writes a record into the install root.
  void write(const std::string& relative, const std::string& text) { dir.write(relative, text); }

  // Declared first because the constructor takes its path, and destroyed last, after the
  // environment and the log capture.
  testing::TempAppDir dir;
  testing::ScopedEnvironment environment;
  testing::LogCapture log;
};

// The two user folders differ just in letter case. Without the case rule the second would add four
// more paths to the 17 expected.
TEST(LinkPlaces, WindowsCandidatesInOrderWithPathsEqualButForCaseOnce) {
  const fs::path data = "C:/ProgramData", root = "C:/Tarnbeck", local = "C:/Users/u/AppData/Local";
  // The same folder written in capitals adds nothing.
  const LinkPlaces places{true, data, root, {local, "C:/Users/u/AppData/LOCAL"}};
  // Order is part of the contract, since the first complete record wins: shared and root folders
  // come before the user folder.
  const std::vector<fs::path> expected = {
      data / "Halcrest Suite" / "Tarnbeck" / "link.json",
      data / "Halcrest Suite" / "link.json",
      data / "Tarnbeck" / "link.json",
      root / "link.json",
      root / "app" / "link.json",
      root / "data" / "link.json",
      root / "app" / "halcrest-suite.json",
      root / "data" / "halcrest-suite.json",
      root / "data" / "halcrest" / "halcrest-suite.json",
      data / "Halcrest Suite" / "Tarnbeck" / "halcrest-suite.json",
      data / "Halcrest Suite" / "halcrest-suite.json",
      data / "Tarnbeck" / "halcrest-suite.json",
      root / "halcrest-suite.json",
      local / "Halcrest Suite" / "Tarnbeck" / "link.json",
      local / "Tarnbeck" / "link.json",
      local / "Halcrest Suite" / "Tarnbeck" / "halcrest-suite.json",
      local / "Tarnbeck" / "halcrest-suite.json",
  };
  EXPECT_EQ(link_record_candidates(places), expected);
  // The single link record file must be the first place searched.
  EXPECT_EQ(link_record_file(places), expected.front());
}

// With the Windows flag off, the shared folder is used directly, without the "Halcrest Suite"
// level below it.
TEST(LinkPlaces, LinuxCandidatesNameNoDriveLetterAndKeepCase) {
  const fs::path root = "/var/lib/tarnbeck", user = "/root/.config";
  const LinkPlaces places{false, "/etc/tarnbeck", root, {user}};
  const std::vector<fs::path> expected = {
      "/etc/tarnbeck/link.json",
      root / "link.json",
      root / "app" / "link.json",
      root / "data" / "link.json",
      root / "app" / "halcrest-suite.json",
      root / "data" / "halcrest-suite.json",
      root / "data" / "halcrest" / "halcrest-suite.json",
      "/etc/tarnbeck/halcrest-suite.json",
      root / "halcrest-suite.json",
      user / "tarnbeck" / "link.json",
      user / "tarnbeck" / "halcrest-suite.json",
  };
  EXPECT_EQ(link_record_candidates(places), expected);
  EXPECT_EQ(link_record_file(places), fs::path("/etc/tarnbeck/link.json"));
  // Folders differing only in case are two folders here.
  const LinkPlaces cased{false, "/etc/tarnbeck", "/srv/T", {"/srv/t"}};
  // Nine places in the shared and root folders plus two in the user folder make eleven.
  EXPECT_EQ(link_record_candidates(cased).size(), 11u);
}

// Covers spelling variants, a record two levels down, and the order of preference among names.
TEST_F(LinkRecord, RecordsAreReadWhateverTheirMemberSpellingAndNesting) {
  struct Case {
    std::string record;
    std::string site_url, installation_id, token, site_name;
  };
  // The first address loses its outer blanks and then both slashes; the reverse order would leave
  // the slashes, because the text ends in a blank.
  const Case cases[] = {
      {R"({"Site-URL": " https://shop.example// ", "Install-ID": "{4b1d9c2e-77aa-4c11-9a0e-0c3f5e6a7b80}",
           "Connection-Token": " secret-token ", "Business-Name": "Shop"})",
       "https://shop.example", "4b1d9c2e-77aa-4c11-9a0e-0c3f5e6a7b80", "secret-token", "Shop"},
      {R"({"product": "Tarnbeck", "link": {"meta": 1, "inner": {"siteurl": "https://a.example", "installationid": "id-1",
           "connectiontoken": "t"}}})",
       "https://a.example", "id-1", "t", ""},
      // An empty or null member falls through to the next name; numbers are read as text.
      {R"({"site_url": "", "website": "https://b.example/", "installation_id": null, "install_id": 12345,
           "token": "tok", "site_name": "Main", "business_name": "Other"})",
       "https://b.example", "12345", "tok", "Main"},
  };
  for (const Case& c : cases) {
    // Overwrites the same file in each round, so this also relies on the record being read anew by
    // the next load.
    write("link.json", c.record);
    HalcrestConnection connection = load_halcrest_connection();
    EXPECT_EQ(connection.site_url, c.site_url) << c.record;
    EXPECT_EQ(connection.installation_id, c.installation_id) << c.record;
    EXPECT_EQ(connection.token, c.token) << c.record;
    EXPECT_EQ(connection.site_name, c.site_name) << c.record;
    EXPECT_EQ(connection.file, dir.path() / "link.json");
  }
  EXPECT_TRUE(log.records(log::Level::warning).empty()) << log.text();
}

// Tests both ends of the length range: 3 and 120 characters pass, 2 and 121 fail. A blank and a
// slash stand for characters outside the set.
TEST_F(LinkRecord, InstallationIdsOutsideTheFormatLeaveTheEngineUnlinked) {
  const std::string too_long(121, 'a'), longest(120, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"{4b1d9c2e-77aa-4c11-9a0e-0c3f5e6a7b80}", true},
      {"abc", true},
      {longest, true},
      {"id:1.2_x", true},
      {"ab", false},
      {too_long, false},
      {"has space", false},
      {"id/1", false},
  };
  for (const auto& [id, accepted] : cases) {
    // Site URL and token are valid in each round, so the ID alone decides the outcome.
    write("link.json", JsonObject{{"site_url", "https://s.example"}, {"installation_id", id}, {"token", "t"}}.dump());
    EXPECT_EQ(load_halcrest_connection().linked(), accepted) << id;
    // The log is not cleared between rounds, so the accepted IDs must stay ahead of the rejected
    // ones: an earlier warning would otherwise still be found.
    EXPECT_EQ(log.contains("Halcrest installation ID in " + path_text(dir.path() / "link.json") +
                           " has an unsupported format"),
              !accepted)
        << id;
  }
}

// The root file is kept as fallback, the second is not JSON, and the third has both required
// values and is returned. The absence of warnings shows that passing over the first two is silent.
TEST_F(LinkRecord, AFirstCompleteRecordWinsOverAnEarlierPartOne) {
  write("link.json", R"({"site_url": "https://partial.example"})");
  write("app/link.json", "not json");
  write("data/link.json", R"({"site_url": "https://full.example", "installation_id": "abc", "token": "t"})");
  EXPECT_EQ(load_halcrest_connection().site_url, "https://full.example");
  EXPECT_TRUE(log.records(log::Level::warning).empty()) << log.text();
}

// The array is no record and the last file has no link member. Of the two partial records,
// app/link.json comes first in search order and is the one named.
TEST_F(LinkRecord, WithoutACompleteRecordTheFirstRecognisedOneNamesWhatIsMissing) {
  write("link.json", "[1, 2]");
  write("app/link.json", R"({"site_url": "https://partial.example"})");
  write("data/link.json", R"({"installation_id": "abc"})");
  write("halcrest-suite.json", R"({"product": "Tarnbeck", "version": "0.8.13"})");
  EXPECT_FALSE(load_halcrest_connection().linked());
  // Comparing the whole log shows that there is one warning, and that data/link.json does not
  // supply the missing ID: records are not merged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARNING Halcrest Suite Link file found at " +
                                                  path_text(dir.path() / "app" / "link.json") +
                                                  " but is missing installation ID, decryptable Suite token"});
}

// The nested edition object is searched too, but neither level has a link member, so there is no
// record to warn about.
TEST_F(LinkRecord, NoRecordAnywhereIsQuietlyUnlinked) {
  write("halcrest-suite.json", R"({"product": "Tarnbeck", "edition": {"channel": "stable"}})");
  EXPECT_FALSE(load_halcrest_connection().linked());
  EXPECT_TRUE(log.text().empty()) << log.text();
}

TEST_F(LinkRecord, TokensWithLineBreaksAreNotSent) {
  // The raw string keeps the backslashes, so the JSON parser produces a real carriage return and
  // line feed. They sit inside the token, where trimming does not reach them.
  write("link.json", R"({"site_url": "https://s.example", "installation_id": "abc", "token": "a\r\nX-Other: 1"})");
  EXPECT_FALSE(load_halcrest_connection().linked());
  EXPECT_TRUE(log.contains("but is missing decryptable Suite token"));
}

TEST_F(LinkRecord, AProtectedTokenThatCannotBeOpenedIsMissing) {
  // A blob of another user or computer; off Windows no blob can be opened at all.
  write("link.json", R"({"site_url": "https://s.example", "installation_id": "abc",
                         "protected_token": "DPAPI:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"})");
  // The capital prefix is recognised and removed. No reading opens, so the token stays empty and
  // takes the same path as an absent one.
  EXPECT_FALSE(load_halcrest_connection().linked());
  EXPECT_TRUE(log.contains("but is missing decryptable Suite token")) << log.text();
}

TEST(ProtectedTokenReadings, EachEncodingGivesTheBlobAmongItsReadings) {
  // The length is given because the blob contains zero bytes; a string built from the pointer
  // alone would stop at the first.
  const std::string blob("\x01\x00\x00\x00\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb\xfe\xff",
                         22);
  std::string hex;
  for (unsigned char byte : blob) {
    static const char digits[] = "0123456789abcdef";
    // High half first: the byte 0xd0 becomes "d0".
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  // 22 bytes make 30 Base64 characters and two padding signs, so the first form depends on the
  // padding added by protected_token_readings and the second arrives complete.
  const std::string forms[] = {
      base64_encode(blob, Base64Alphabet::standard),         // as the launcher writes it
      base64_encode(blob, Base64Alphabet::standard) + "==",  // padded
      base64_encode(blob, Base64Alphabet::url_safe),
      hex,
  };
  for (const std::string& form : forms) {
    auto readings = protected_token_readings(form);
    // Looks for the blob anywhere in the list, because the 44 hexadecimal digits also decode as
    // Base64 and that reading comes earlier.
    EXPECT_NE(std::find(readings.begin(), readings.end(), blob), readings.end()) << form;
  }
  EXPECT_TRUE(protected_token_readings("").empty());
  // For standard Base64 the position matters too: it must be the reading tried first.
  EXPECT_EQ(protected_token_readings(base64_encode(blob, Base64Alphabet::standard)).front(), blob);
}

}  // namespace
}  // namespace tarnbeck

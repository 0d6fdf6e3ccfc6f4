/*
 * Drives the Settings form without a window: a map-backed set of controls goes through
 * apply_settings for the checks and the merge into JSON, then through save_settings for the
 * effects on disk. The opposite direction, from JSON to what the window shows, is tested apart
 * with objects built in memory. Each save case works in a TestFolder of its own, so backups,
 * temporary files and log lines can be checked by presence or absence. Messages and fallbacks are
 * spelled out here, so changing one in the form means changing it here too.
 */
#include "core/settings_form.h"

#include <gtest/gtest.h>

#include <map>

#include "core/ip_text.h"
#include "core/test_folder.h"

namespace tarnbeck::desktop {
namespace {

// The window's controls as a test fills them; unnamed edits hold valid values.
struct Form {
  // The keys must be the edit ids apply_settings asks for; an id missing from the map reads as an
  // empty text.
  std::map<int, std::string> texts{{4201, "auto"}, {4202, "8080"},      {4203, "69"},    {4204, "67"},
                                   {4205, "4011"}, {4206, "Tarnbeck$"}, {4207, "en-GB"}, {4208, "GMT Standard Time"}};
  // Ticked and unticked boxes are mixed so that a swapped or constant box shows up in the
  // comparison of the thirteen members.
  std::map<int, bool> boxes{{4301, true}, {4302, true}, {4303, false}, {4304, true}, {4305, false}};

  // Both functions capture `this`, so the Form must outlive the controls it returns. Texts come
  // back exactly as stored, without the trimming SettingsControls describes, which lets a test
  // pass " 8081 " through to apply_settings.
  SettingsControls controls() const {
    return {[this](int id) { return texts.count(id) ? texts.at(id) : std::string(); },
            [this](int id) { return boxes.count(id) && boxes.at(id); }};
  }
};

struct ApplyCase {
  // Overwrites the valid defaults. It needs at least one entry, because the failure output
  // dereferences begin().
  std::map<int, std::string> entered;
  std::string error;  // empty: accepted
};

// Each row spoils only the edits it names, so the message can come from nowhere else. Rows with
// two bad edits pin the order: address, then ports, then share name.
TEST(SettingsForm, ValidatesInWindowOrderWithTheFieldMessages) {
  const std::string ip = "Server IP must be auto or a valid IPv4/IPv6 address.";
  const std::string http = "HTTP port must be a number between 1 and 65535.";
  const std::string share = "Windows share name is empty or contains invalid characters.";
  // The twenty-digit port is larger than a 64-bit integer can hold, so parsing has to turn an
  // overflow into the ordinary range message. "+8081" passes while "-80" fails: a sign is allowed,
  // but the value must still lie in 1-65535.
  const ApplyCase cases[] = {
      {{{4201, ""}}, ""},
      {{{4201, "AUTO"}}, ""},
      {{{4201, "0.0.0.0"}}, ""},
      {{{4201, "fe80::1"}}, ""},
      {{{4201, "192.168.1.20"}}, ""},
      {{{4201, "300.1.1.1"}}, ip},
      {{{4201, "server"}}, ip},
      {{{4202, "0"}}, http},
      {{{4202, "65536"}}, http},
      {{{4202, "80a"}}, http},
      {{{4202, ""}}, http},
      {{{4202, "-80"}}, http},
      {{{4202, "99999999999999999999"}}, http},
      {{{4202, "+8081"}}, ""},
      {{{4202, "65535"}}, ""},
      // TFTP is reported only after a valid HTTP port.
      {{{4202, "x"}, {4203, "0"}}, http},
      {{{4203, "0"}}, "TFTP port must be a number between 1 and 65535."},
      {{{4204, "70000"}}, "ProxyDHCP port must be a number between 1 and 65535."},
      {{{4205, "4011.5"}}, "BINL port must be a number between 1 and 65535."},
      {{{4206, "Media$"}}, ""},
      {{{4206, "a:b"}}, share},
      {{{4206, "  "}}, share},
      {{{4206, "a|b"}}, share},
      // The share is checked after the ports and the address before them.
      {{{4201, "server"}, {4206, ""}}, ip},
      {{{4205, "0"}, {4206, ""}}, "BINL port must be a number between 1 and 65535."},
  };
  for (const ApplyCase& c : cases) {
    Form form;
    for (const auto& [id, text] : c.entered) form.texts[id] = text;
    // A member the form does not own gives the comparison after a failure something to lose.
    nlohmann::json config = {{"report_token", "kept"}};
    const nlohmann::json before = config;
    SavedSettings saved;
    Failure failure = apply_settings(config, form.controls(), saved);
    // An accepted case has no failure and becomes "", so one comparison covers both outcomes.
    EXPECT_EQ(failure.value_or(""), c.error) << c.entered.begin()->second;
    if (failure) {
      EXPECT_EQ(config, before);
    }
  }
}

// Blank input is not treated alike: a blank address becomes "auto" and a blank locale or time zone
// takes its default, while a blank port or share name is refused in the table above.
TEST(SettingsForm, PutsTheThirteenMembersAndKeepsTheRest) {
  Form form;
  form.texts[4201] = "  ";
  form.texts[4202] = " 8081 ";
  form.texts[4207] = "";
  form.texts[4208] = " ";
  // The old fractional port must be replaced by the entered one, and the token must survive.
  nlohmann::json config = {{"report_token", "kept"}, {"http_port", 8080.9}};
  SavedSettings saved;
  ASSERT_FALSE(apply_settings(config, form.controls(), saved));
  // Comparing whole objects also catches a member added by mistake, which separate lookups would
  // miss.
  EXPECT_EQ(config, (nlohmann::json{{"report_token", "kept"},
                                    {"server_ip", "auto"},
                                    {"http_port", 8081},
                                    {"tftp_port", 69},
                                    {"proxy_dhcp_port", 67},
                                    {"proxy_dhcp_binl_port", 4011},
                                    {"smb_share_name", "Tarnbeck$"},
                                    {"default_locale", "en-GB"},
                                    {"default_timezone", "GMT Standard Time"},
                                    {"enable_http", true},
                                    {"enable_tftp", true},
                                    {"enable_proxy_dhcp", false},
                                    {"open_dashboard", true},
                                    {"auto_import_isos", false}}));
  EXPECT_EQ(saved.server_ip, "auto");
  EXPECT_EQ(saved.http_port, 8081);
  EXPECT_EQ(saved.tftp_port, 69);
}

struct ShownCase {
  nlohmann::json member;  // null: missing
  const char* key;
  std::string shown;
};

TEST(SettingsForm, ShowsUsableMembersOrTheFallbacks) {
  // Digits in a JSON string do not count as a port: "9000" shows the fallback 8080. The "4011" row
  // shows the same text either way, since it equals its fallback. A single space is not empty and
  // is shown as it is.
  const ShownCase cases[] = {
      {8080.9, "http_port", "8080"},
      {70, "tftp_port", "70"},
      {0, "tftp_port", "69"},
      {-5, "proxy_dhcp_port", "67"},
      {"4011", "proxy_dhcp_binl_port", "4011"},
      {"9000", "http_port", "8080"},
      {nullptr, "http_port", "8080"},
      {"", "server_ip", "auto"},
      {"10.0.0.5", "server_ip", "10.0.0.5"},
      {5, "smb_share_name", "Tarnbeck$"},
      {nullptr, "default_timezone", "GMT Standard Time"},
      {" ", "default_locale", " "},
  };
  for (const ShownCase& c : cases) {
    nlohmann::json config = nlohmann::json::object();
    // A null here leaves the key out altogether, so these rows test a missing member and not a
    // JSON null.
    if (!c.member.is_null()) config[c.key] = c.member;
    // The expectation runs only when a key matches, so keys in the table must be spelled as in
    // settings_fields.
    for (const SettingsField& field : settings_fields) {
      if (std::string(field.key) == c.key) {
        EXPECT_EQ(shown_text(config, field), c.shown) << c.key << c.member;
      }
    }
  }
  // The string "false", the number 0 and the absent auto_import_isos all leave the box ticked;
  // only the JSON value false clears it.
  nlohmann::json boxes = {
      {"enable_http", false}, {"enable_tftp", "false"}, {"enable_proxy_dhcp", true}, {"open_dashboard", 0}};
  EXPECT_FALSE(shown_checked(boxes, "enable_http"));
  EXPECT_TRUE(shown_checked(boxes, "enable_tftp"));
  EXPECT_TRUE(shown_checked(boxes, "enable_proxy_dhcp"));
  EXPECT_TRUE(shown_checked(boxes, "open_dashboard"));
  EXPECT_TRUE(shown_checked(boxes, "auto_import_isos"));
}

// "::" may stand for a single group, so seven groups followed by it are valid, while seven groups
// alone are too few and nine too many. Leading zeros in IPv4 and a zone suffix such as %eth0 are
// refused.
TEST(IpText, AcceptsTheUsualAddressForms) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.0.1", true},
      {"255.255.255.255", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"01.2.3.4", false},
      {"1.2.3.4.", false},
      {"::", true},
      {"::1", true},
      {"fe80::1", true},
      {"2001:db8:0:0:0:0:0:1", true},
      {"2001:db8::1::2", false},
      {"::ffff:10.0.0.1", true},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7", false},
      {"12345::1", false},
      {"fe80::1%eth0", false},
      {"1:2:3:4:5:6:7::", true},
      {":1::", false},
      {"g::1", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_ipv4_text(text) || is_ipv6_text(text), valid) << text;
}

TEST(SaveSettings, WritesSortedWithABackupAndLogs) {
  TestFolder root;
  // Keys are out of order at every level and everything is on one line, so both the sorting and
  // the byte-for-byte backup can be seen.
  const std::string original = "{\"zeta\": {\"b\": 1, \"a\": [2, {\"y\": 1, \"x\": 2}]}, \"report_token\": \"t\"}";
  root.write("config.json", original);
  Form form;
  form.texts[4202] = "8081";
  DesktopLog log(root.path() / "logs" / "tarnbeck-desktop.log");
  std::filesystem::create_directories(root.path() / "logs");
  ASSERT_FALSE(save_settings(root.path(), form.controls(), log));
  const std::string first = root.read("config.json");
  EXPECT_EQ(root.read("config.json.bak"), original);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(first.rfind("{\n  \"auto_import_isos\": false,\n  \"default_locale\": \"en-GB\",\n", 0), 0u) << first;
  // Sorting reaches objects inside arrays, but the array keeps its own order: 2 still comes before
  // the object.
  EXPECT_NE(first.find("  \"zeta\": {\n    \"a\": [\n      2,\n      {\n        \"x\": 2,\n        \"y\": 1\n"),
            std::string::npos);
  EXPECT_EQ(first.back(), '\n');
  EXPECT_NE(first.find("\"report_token\": \"t\""), std::string::npos);
  EXPECT_FALSE(root.exists("config.json.tmp"));
  EXPECT_NE(
      root.read("logs/tarnbeck-desktop.log").find(" settings saved: server_ip=auto http_port=8081 tftp_port=69\r\n"),
      std::string::npos);

  // A second save keeps the first save's file as the backup.
  form.texts[4203] = "6969";
  ASSERT_FALSE(save_settings(root.path(), form.controls(), log));
  EXPECT_EQ(root.read("config.json.bak"), first);
}

struct RefusedCase {
  std::string config;  // nothing: no file
  // Empty means the form's valid defaults, so the refusal must come from the config text.
  std::map<int, std::string> entered;
  std::string error_start;
};

TEST(SaveSettings, RefusalsWriteNothing) {
  // "[1, 2]" parses but is not an object, so it counts as unreadable. "\xff" passes the field
  // checks but is not valid UTF-8, so the JSON library throws when the text is produced, which is
  // still before anything is written.
  const RefusedCase cases[] = {
      {"", {}, "Could not read config.json:\n\n"},          {"[1, 2]", {}, "Could not read config.json:\n\n"},
      {"{not json", {}, "Could not read config.json:\n\n"}, {"{}", {{4201, "server"}}, "Server IP must be"},
      {"{}", {{4206, "a*b"}}, "Windows share name"},        {"{}", {{4207, "\xff"}}, "Could not prepare settings:\n\n"},
  };
  for (const RefusedCase& c : cases) {
    TestFolder root;
    if (!c.config.empty()) root.write("config.json", c.config);
    Form form;
    for (const auto& [id, text] : c.entered) form.texts[id] = text;
    DesktopLog log(root.path() / "desktop.log");
    Failure failure = save_settings(root.path(), form.controls(), log);
    // ASSERT leaves the test here, so the dereference below never meets an empty Failure.
    ASSERT_TRUE(failure) << c.config;
    EXPECT_EQ(failure->rfind(c.error_start, 0), 0u) << *failure;
    // A missing file is compared as "", the table's mark for no file, so this also proves that a
    // refusal does not create one.
    EXPECT_EQ(root.exists("config.json") ? root.read("config.json") : "", c.config);
    EXPECT_FALSE(root.exists("config.json.bak"));
    EXPECT_FALSE(root.exists("config.json.tmp"));
    EXPECT_FALSE(root.exists("desktop.log"));
  }
}

TEST(SaveSettings, AFailedWriteLeavesTheOldFileWhole) {
  TestFolder root;
  root.write("config.json", "{\"http_port\": 8080}");
  // A folder where the temporary file would go: the write fails before config.json is touched.
  std::filesystem::create_directories(root.path() / "config.json.tmp");
  Form form;
  DesktopLog log(root.path() / "desktop.log");
  Failure failure = save_settings(root.path(), form.controls(), log);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("Could not save config.json:\n\n", 0), 0u);
  EXPECT_EQ(root.read("config.json"), "{\"http_port\": 8080}");
}

}  // namespace
}  // namespace tarnbeck::desktop

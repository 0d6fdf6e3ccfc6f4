/*
 * Follows the suite link from the typed address to the saved record and back, then checks the
 * report token kept in config.json. FakeProtection replaces Windows Data Protection, and
 * counting_bytes and failing_source replace the random source, so identifiers, tokens and failures
 * are predictable. Tests that touch files place them in a TestFolder, and most compare the outcome
 * with a table of expected texts.
 */
#include "core/suite_link.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/report_details.h"
#include "core/site_url.h"
#include "core/test_folder.h"

namespace tarnbeck::desktop {
namespace {

// Plays Windows Data Protection: "P:" and the bytes reversed; fails for bytes it did not make.
class FakeProtection : public DataProtection {
 public:
  // Refuses before `out` is written; otherwise the reversal makes the result differ from the input
  // while staying recoverable.
  Failure protect(const std::string& bytes, std::string& out) override {
    if (fail) return std::string("Access is denied.");
    out = "P:" + std::string(bytes.rbegin(), bytes.rend());
    return std::nullopt;
  }
  Failure unprotect(const std::string& in, std::string& out) override {
    if (in.rfind("P:", 0) != 0) return std::string("The data is invalid.");
    // Reading backwards undoes the reversal, and stopping two short of the end drops the prefix:
    // "P:cba" gives "abc".
    out.assign(in.rbegin(), in.rend() - 2);
    return std::nullopt;
  }
  // Affects protect only; unprotect fails on its input alone.
  bool fail = false;
};

// Sixteen bytes run from 0xF0 to 0xFF; a longer request wraps to 0x00 in the cast.
std::vector<std::uint8_t> counting_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
  return bytes;
}
// Makes the need for new random bytes visible: a code path that should reuse saved data gives a
// different result if it asks for them.
std::vector<std::uint8_t> failing_source(std::size_t) { throw std::runtime_error("no entropy"); }

// Exactly minimum_token_length, so dropping one character gives the longest token that is still
// refused.
const std::string token = "abcdefghijklmnopqrst";  // 20 characters

// Only the scheme is put in lower case; the host keeps its capitals, and user information and port
// stay. The second column holds either the normalised address or the error message.
TEST(SiteUrl, NormalisesAsTheRecordKeepsIt) {
  const std::string not_valid = "The Halcrest website address is not valid.";
  const std::string scheme = "The Halcrest website address must use http or https.";
  const std::pair<std::string, std::string> cases[] = {
      {"shop.example/", "https://shop.example"},
      {"  shop.example  ", "https://shop.example"},
      {"HTTPS://Shop.Example/wp/?page=1#top", "https://Shop.Example/wp"},
      {"http://10.0.0.5:8080//", "http://10.0.0.5:8080"},
      {"https://user:pw@shop.example/site/", "https://user:pw@shop.example/site"},
      {"https://[fe80::1]:8443/", "https://[fe80::1]:8443"},
      {"", "Enter the web address of the WordPress site running Halcrest."},
      {"   ", "Enter the web address of the WordPress site running Halcrest."},
      {"ftp://files.example", scheme},
      {"https://", not_valid},
      {"https:///path", not_valid},
      {"shop example", not_valid},
      {"https://shop.example:80a", not_valid},
      {"1http://x", not_valid},
  };
  for (const auto& [text, expected] : cases) {
    std::string normalized;
    Failure failure = normalize_site_url(text, normalized);
    EXPECT_EQ(failure ? *failure : normalized, expected) << text;
  }
}

TEST(LinkRecord, PlaceAndText) {
  // The first argument is trimmed and used as the base folder; when it is blank, the second takes
  // its place.
  EXPECT_EQ(link_record_path(" C:\\ProgramData ", "C:\\Tarnbeck"),
            std::filesystem::path("C:\\ProgramData") / "Halcrest Suite" / "Tarnbeck" / "link.json");
  EXPECT_EQ(link_record_path("  ", "C:\\Tarnbeck"),
            std::filesystem::path("C:\\Tarnbeck") / "Halcrest Suite" / "Tarnbeck" / "link.json");
  // An empty site name is left out, while the other members are written even when empty. Lines
  // inside the object end in "\n" and only the last in "\r\n".
  EXPECT_EQ(link_record_text({"https://a", "UA", "id", ""}),
            "{\n  \"site_url\": \"https://a\",\n  \"protected_token\": \"UA\",\n  \"installation_id\": \"id\"\n}\r\n");
  EXPECT_EQ(link_record_text({"", "", "id", "Shop"}),
            "{\n  \"site_url\": \"\",\n  \"protected_token\": \"\",\n  \"installation_id\": \"id\",\n  \"site_name\": "
            "\"Shop\"\n}\r\n");
}

TEST(LinkRecord, Parsing) {
  // nullopt marks text that must be refused. Empty text is a valid empty record, unknown members
  // are ignored and a null site name reads as empty, but a number as the site address is an error.
  const std::pair<std::string, std::optional<LinkRecord>> cases[] = {
      {"", LinkRecord{}},
      {R"({"site_url":"https://a","protected_token":"T","installation_id":"i","site_name":"S","extra":1})",
       LinkRecord{"https://a", "T", "i", "S"}},
      {R"({"installation_id":"i","site_name":null})", LinkRecord{"", "", "i", ""}},
      {R"({"site_url":5})", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    LinkRecord record;
    Failure failure = parse_link_record(text, record);
    EXPECT_EQ(!failure, expected.has_value()) << text;
    if (expected) {
      EXPECT_EQ(record, *expected) << text;
    }
  }
}

TEST(LinkRecord, InstallationIdentifier) {
  // The sixteen bytes f0 to ff appear in order except where the UUID version and variant bits are
  // forced: byte 6 turns from f6 into 46 and byte 8 from f8 into b8.
  EXPECT_EQ(new_installation_id(counting_bytes), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  // With every bit set, only the forced bits can produce the 4 and the 8-b digit the pattern
  // demands.
  EXPECT_TRUE(
      std::regex_match(new_installation_id([](std::size_t n) { return std::vector<std::uint8_t>(n, 0xFF); }), uuid));
  // Without random bytes the identifier falls back to "tarnbeck-" and at least 18 digits instead
  // of failing.
  EXPECT_TRUE(std::regex_match(new_installation_id(failing_source), std::regex("^tarnbeck-[0-9]{18,}$")));
}

TEST(SuiteLink, FirstLoadCreatesTheRecordWithAnIdentifier) {
  TestFolder root;
  auto file = link_record_path("", root.path());
  LinkRecord record;
  ASSERT_FALSE(load_link_record(file, counting_bytes, record));
  EXPECT_EQ(record, (LinkRecord{"", "", "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff", ""}));
  LinkRecord saved;
  // The file is read directly because a second load_link_record would make the same identifier
  // again from counting_bytes, and so could not prove that the first load wrote it.
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(parse_link_record(text, saved));
  EXPECT_EQ(saved, record);
}

TEST(SuiteLink, ConnectRules) {
  struct Case {
    std::string site, token;
    bool protection_fails;
    std::string error;
  };
  // In the third row the padding brings the raw text to 23 characters, but the trimmed token has
  // 19 and is refused.
  const Case cases[] = {
      {"ftp://x", token, false, "The Halcrest website address must use http or https."},
      {"shop.example", token.substr(1), false, std::string(suite_link_text::token_too_short)},
      {"shop.example", "  " + token.substr(1) + "  ", false, std::string(suite_link_text::token_too_short)},
      {"shop.example", token, true,
       "Could not protect the connection token:\n\nWindows Data Protection failed: "
       "Access is denied."},
      {"shop.example", token, false, ""},
      {"shop.example", " " + token + " ", false, ""},
  };
  for (const Case& c : cases) {
    TestFolder root;
    auto file = link_record_path("", root.path());
    FakeProtection protection;
    protection.fail = c.protection_fails;
    std::string site;
    Failure failure = connect_suite_link(file, c.site, c.token, protection, counting_bytes, site);
    EXPECT_EQ(failure.value_or(""), c.error) << c.site << c.token;
    // Loading a missing record creates the file, so its absence shows that refusals come before
    // the load.
    EXPECT_EQ(std::filesystem::exists(file), c.error.empty());
  }
}

// The engine refuses to send the token anywhere else, so Connect refuses to save such a link.
TEST(SuiteLink, ConnectAcceptsHttpOnlyOnThisComputer) {
  const std::string refused = suite_link_text::token_needs_https;
  const std::pair<std::string, std::string> cases[] = {
      {"https://shop.example", ""},
      {"https://10.0.0.1:8443/wp", ""},
      {"shop.example", ""},
      {"http://localhost:8080", ""},
      {"HTTP://LocalHost/site", ""},
      {"http://127.0.0.1", ""},
      {"http://127.45.6.7:9000", ""},
      {"http://[::1]:8080", ""},
      {"http://user@127.0.0.1", ""},
      {"http://127.evil.com", refused + "http://127.evil.com."},
      {"http://10.0.0.1", refused + "http://10.0.0.1."},
      {"http://localhost.evil", refused + "http://localhost.evil."},
      {"http://shop.example/wp/", refused + "http://shop.example/wp."},
      {"http://127.0.0.1@evil.example", refused + "http://127.0.0.1@evil.example."},
      {"http://[::2]", refused + "http://[::2]."},
      {"http://128.0.0.1", refused + "http://128.0.0.1."},
  };
  for (const auto& [site, error] : cases) {
    TestFolder root;
    auto file = link_record_path("", root.path());
    FakeProtection protection;
    std::string saved;
    Failure failure = connect_suite_link(file, site, token, protection, counting_bytes, saved);
    EXPECT_EQ(failure.value_or(""), error) << site;
    EXPECT_EQ(std::filesystem::exists(file), error.empty()) << site;
  }
}

// failing_source is passed throughout, so a newly made identifier would start with "tarnbeck-" and
// not match "kept-id".
TEST(SuiteLink, ConnectDisconnectKeepTheIdentifier) {
  TestFolder root;
  auto file = link_record_path("", root.path());
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the record is on disk before
  // Connect reads it.
  std::ofstream(file, std::ios::binary) << R"({"installation_id":"kept-id","site_name":"Shop"})";
  FakeProtection protection;
  std::string site;
  ASSERT_FALSE(connect_suite_link(file, "shop.example/", token, protection, failing_source, site));
  EXPECT_EQ(site, "https://shop.example");
  LinkRecord record;
  ASSERT_FALSE(load_link_record(file, failing_source, record));
  EXPECT_EQ(record.site_url, "https://shop.example");
  EXPECT_EQ(record.installation_id, "kept-id");
  EXPECT_EQ(record.site_name, "Shop");
  std::string back;
  ASSERT_FALSE(unprotect_token(protection, record.protected_token, back));
  EXPECT_EQ(back, token);
  EXPECT_EQ(halcrest_connection_page(record), "https://shop.example/wp-admin/admin.php?page=halcrest-suite-connection");

  disconnect_suite_link(file, failing_source);
  ASSERT_FALSE(load_link_record(file, failing_source, record));
  // Disconnect clears the site name too, although Connect left it alone.
  EXPECT_EQ(record, (LinkRecord{"", "", "kept-id", ""}));
  // += appends to the file name itself, giving link.json.bak beside the record; / would make a
  // path below it.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(file) += ".bak"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file) += ".tmp"));
  EXPECT_EQ(halcrest_connection_page(record), "");
}

TEST(SuiteLink, UnprotectingTheSavedText) {
  FakeProtection protection;
  // An empty text succeeds and means no token. The padded form is refused although it stands for
  // the same bytes, and the last row is valid Base64 that the protection itself rejects.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"UDpjYmE", "abc"},  // "P:cba" in standard Base64 without padding
      {"UDpjYmE=", "error"},
      {"bm90IG1pbmU", "error"},  // "not mine"
  };
  for (const auto& [text, expected] : cases) {
    std::string out;
    Failure failure = unprotect_token(protection, text, out);
    EXPECT_EQ(failure ? "error" : out, expected) << text;
  }
}

TEST(ReportDetails, ShortTokensAreReplacedWithABackup) {
  struct Case {
    std::string config;
    std::string token;  // empty: a new one
  };
  const std::string kept(24, 'k');
  // The limit is 24 characters after trimming: 24 are kept, 23 are replaced, and a number or a
  // missing member counts as no token.
  const Case cases[] = {
      {R"({"report_token":")" + kept + R"("})", kept},
      {R"({"report_token":"  )" + kept + R"(  "})", kept},
      {R"({"report_token":")" + std::string(23, 'k') + R"("})", ""},
      {R"({"report_token":5})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    TestFolder root;
    root.write("config.json", c.config);
    ReportDetails details;
    ASSERT_FALSE(integration_details(root.path(), "http://10.0.0.5:8080/", counting_bytes, details));
    EXPECT_EQ(details.feed_address, "http://10.0.0.5:8080/api/deployments");
    if (!c.token.empty()) {
      EXPECT_EQ(details.token, c.token);
      // A usable token causes no write at all; even the padded one is trimmed only in the returned
      // details, and the file keeps its spaces.
      EXPECT_EQ(root.read("config.json"), c.config);
      EXPECT_FALSE(root.exists("config.json.bak"));
    } else {
      // 32 bytes are 256 bits, which take 43 Base64 characters without padding. The first three
      // bytes, f0 f1 f2, encode as "8PHy".
      EXPECT_EQ(details.token.size(), 43u);
      EXPECT_EQ(details.token.substr(0, 4), "8PHy");
      EXPECT_EQ(root.read("config.json.bak"), c.config);
      std::string written = root.read("config.json");
      EXPECT_EQ(written.substr(written.size() - 3), "}\r\n");
      EXPECT_NE(written.find("\"report_token\": \"" + details.token + "\""), std::string::npos);
    }
  }
  TestFolder root;
  ReportDetails details;
  // No config.json exists yet, so there is nothing to read a token from and the call must fail.
  EXPECT_TRUE(integration_details(root.path(), "http://a/", counting_bytes, details));
  root.write("config.json", "{}");
  // "{}" has no token, so a new one is needed and the source's exception has to come back as a
  // message, not escape.
  Failure failure = integration_details(root.path(), "http://a/", failing_source, details);
  EXPECT_EQ(failure.value_or(""), "could not create integration token: no entropy");
}

}  // namespace
}  // namespace tarnbeck::desktop

/*
 * Tests generation and replacement of the two secrets against real configuration files in a
 * temporary application folder. The password tests cover the alphabet and the 16-character
 * threshold, the token tests the 24-character threshold and a save that fails.
 */
#include "base/secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

TEST(SmbPassword, GeneratedPasswordsHaveEveryClassAndNoLookAlikes) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string password = generate_smb_password();
    ASSERT_EQ(password.size(), 24u);
    EXPECT_TRUE(std::any_of(password.begin(), password.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    EXPECT_TRUE(std::any_of(password.begin(), password.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_TRUE(std::any_of(password.begin(), password.end(), [](char c) { return c >= '2' && c <= '9'; }));
    EXPECT_EQ(password.find_first_of("IOl01"), std::string::npos) << password;
    EXPECT_EQ(password.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"),
              std::string::npos);
    seen.insert(password);
  }
  // A repeat among 200 random 24-character passwords is practically impossible, so a smaller set
  // means the generator repeats itself.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SmbPassword, ShortOrAutoValuesAreReplacedAndSaved) {
  const std::pair<Config, bool> cases[] = {
      {"auto", true},
      {"AUTO", true},
      {"", true},
      {"fifteen-chars!!", true},
      {nullptr, true},
      {"sixteen-chars!!!", false},
      {"  sixteen-chars!!!  ", false},
  };
  // A new folder for each case, so a config.json left by a replaced value cannot upset the check
  // that a kept value writes nothing.
  for (const auto& [value, replaced] : cases) {
    TempAppDir dir;
    Config config = default_config();
    config["smb_password"] = value;
    Settings settings(config);
    std::string password = ensure_smb_password(settings);
    if (replaced) {
      EXPECT_EQ(password.size(), 24u) << value.dump();
      EXPECT_EQ(load_config()["smb_password"], password);
    } else {
      // The padded case has 20 characters but is returned trimmed to 16.
      EXPECT_EQ(password, "sixteen-chars!!!");
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
    }
  }
}

TEST(ReportToken, ShortTokensAreReplacedByUrlSafe43CharacterTokens) {
  TempAppDir dir;
  Config config = default_config();
  config["report_token"] = std::string(23, 'x');
  Settings settings(config);
  std::string token = ensure_report_token(settings);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  Config saved = load_config();
  EXPECT_EQ(saved["report_token"], token);
  // load_config lays the file over the defaults, so an equal count shows that saving added no
  // unknown key.
  EXPECT_EQ(saved.size(), default_config().size());
  EXPECT_NE(generate_report_token(), token);

  settings.set(Setting::report_token, " " + std::string(24, 'y') + " ");
  EXPECT_EQ(ensure_report_token(settings), std::string(24, 'y'));
}

TEST(ReportToken, FailedSaveReachesTheCallerAndKeepsTheValueInMemory) {
  TempAppDir dir;
  std::filesystem::create_directories(dir.path() / "config.json");  // a folder cannot be written as a file
  Settings settings;
  EXPECT_THROW(ensure_report_token(settings), std::runtime_error);
  // The token is stored in the settings before the save is tried, so it survives the exception.
  EXPECT_EQ(settings.values()["report_token"].get<std::string>().size(), 43u);
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks how config.json is loaded, saved and read through Settings, with the built-in defaults as
 * the baseline. Tests that touch files first create a TempAppDir, because configuration and media
 * paths resolve under its folder; it has to exist before load_config or a folder accessor runs.
 * The reading rules are tried on bare JSON values and then through the typed accessors. The last
 * test compares the defaults table with the config.default.json of the source tree, so the two
 * have to change together.
 */
#include "base/settings.h"

#include "base/paths.h"

#include <gtest/gtest.h>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// Gives the top-level keys in stored order, on which the position checks below rely; keys of
// nested objects are not visited.
std::vector<std::string> keys_of(const Config& config) {
  std::vector<std::string> keys;
  for (auto& [key, value] : config.items()) keys.push_back(key);
  return keys;
}

TEST(LoadConfig, MissingFileGivesDefaultsAndWritesNothing) {
  TempAppDir dir;
  Config config = load_config();
  EXPECT_EQ(config, default_config());
  EXPECT_EQ(keys_of(config).front(), "name");
  EXPECT_EQ(keys_of(config).back(), "halcrest_sync_interval_seconds");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

// http_port keeps index 2, its row in the table, wherever the file puts it. Only zeta and alpha
// are new, so the size grows by 2 and they close the object. A list is replaced whole: [9] is not
// merged with the default [0, 7, 9, 11].
TEST(LoadConfig, FileValuesReplaceDefaultsAndUnknownKeysFollowInFileOrder) {
  TempAppDir dir;
  dir.write("config.json", R"({"zeta": 1, "http_port": 9090, "alpha": [1], "supported_architectures": [9]})");
  Config config = load_config();
  EXPECT_EQ(config["http_port"], 9090);
  EXPECT_EQ(config["supported_architectures"], Config::array({9}));
  auto keys = keys_of(config);
  // An ASSERT, because the indexing below needs the keys to be there.
  ASSERT_EQ(keys.size(), default_config().size() + 2);
  EXPECT_EQ(keys[2], "http_port");
  EXPECT_EQ(keys[keys.size() - 2], "zeta");
  EXPECT_EQ(keys.back(), "alpha");
}

// The catch takes std::runtime_error only. The JSON library's own exceptions do not derive from
// it, so load_config has to turn them into one that names config.json, even for 1e999, which is
// well-formed but too large for a double.
TEST(LoadConfig, RejectsWhatIsNotAStrictJsonObject) {
  struct Case {
    const char* bytes;
    const char* message_part;
  };
  const Case cases[] = {
      {"[1, 2]", "config.json must contain a JSON object"},
      {"\"text\"", "config.json must contain a JSON object"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{\"a\": 1,}", "not valid JSON"},
      {"{\"a\": NaN}", "not valid JSON"},
      {"{\"a\": \"\xff\"}", "not valid JSON"},
      {"{\"http_port\": 1e999}", "config.json is not valid JSON: [json.exception.out_of_range.406] number overflow"},
  };
  for (const auto& c : cases) {
    TempAppDir dir;
    dir.write("config.json", c.bytes);
    try {
      load_config();
      ADD_FAILURE() << "accepted " << c.bytes;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

// Fixes the layout byte for byte: two-space indent, empty containers on one line, one newline at
// the end. Non-ASCII text is written as escapes, with U+1F600 as the surrogate pair d83d de00, and
// DEL is escaped too.
TEST(SaveConfig, WritesTheExactFormatAndKeepsUnknownKeys) {
  TempAppDir dir;
  dir.write("config.json",
            "{\"http_port\": 81, \"extra\": {\"caf\xC3\xA9\": [], \"e\": {}}, \"s\": \"\xF0\x9F\x98\x80\\u007f\"}");
  Config config = load_config();
  save_config(config);
  std::string saved = dir.read("config.json");
  // The first 50 bytes run up to the opening quote of the third key, so this also fixes the order
  // of the first two.
  EXPECT_EQ(saved.substr(0, 50), "{\n  \"name\": \"Tarnbeck\",\n  \"server_ip\": \"auto\",\n  \"");
  EXPECT_NE(saved.find("  \"http_port\": 81,\n"), std::string::npos);
  EXPECT_NE(saved.find("  \"supported_architectures\": [\n    0,\n    7,\n    9,\n    11\n  ],\n"), std::string::npos);
  EXPECT_NE(saved.find("  \"extra\": {\n    \"caf\\u00e9\": [],\n    \"e\": {}\n  },\n"), std::string::npos);
  EXPECT_NE(saved.find("  \"s\": \"\\ud83d\\ude00\\u007f\"\n}\n"), std::string::npos);
  EXPECT_EQ(saved.back(), '\n');
  EXPECT_NE(saved[saved.size() - 2], '\n');
  EXPECT_EQ(load_config(), config);
}

#ifndef _WIN32
// config.json holds the share password and the report token: a save leaves it its owner's alone,
// however readable the file was before or the umask is.
TEST(SaveConfig, LeavesTheFileItsOwnersAlone) {
  TempAppDir dir;
  dir.write("config.json", "{}");
  // Starts from a file that group and others can read; a save that kept the old mode would leave
  // 0644 here.
  std::filesystem::permissions(dir.path() / "config.json", std::filesystem::perms(0644));
  save_config(load_config());
  EXPECT_EQ(std::filesystem::status(dir.path() / "config.json").permissions(), std::filesystem::perms(0600));
}
#endif

// Fractions are cut off, not rounded, so 8080.9 gives 8080, yet the text "8080.0" is refused
// because a text has to be a whole number. 18446744073709551611 is 2^64 - 5: converted to a signed
// 64-bit number without a range check it would wrap to -5.
TEST(ConfigValues, IntegersFromNumbersAndWholeNumberTexts) {
  const std::pair<Config, long long> good[] = {
      {8080, 8080}, {8080.0, 8080}, {8080.9, 8080}, {"8080", 8080}, {" 8080 ", 8080}, {"-5", -5},
  };
  for (const auto& [value, expected] : good) EXPECT_EQ(json_int(value, "http_port"), expected) << value.dump();
  const Config bad[] = {"80a", "", "8080.0", true, nullptr, Config::array({1}), 1e30, 18446744073709551611ULL};
  for (const auto& value : bad) EXPECT_THROW(json_int(value, "http_port"), std::runtime_error) << value.dump();
}

// Truth follows emptiness and zero, not wording: the texts "false" and "0" are not empty and
// therefore count as true, as does an array whose one element is 0.
TEST(ConfigValues, BooleansByTruth) {
  const Config off[] = {false, 0, 0.0, nullptr, "", Config::array(), Config::object()};
  for (const auto& value : off) EXPECT_FALSE(json_truthy(value)) << value.dump();
  const Config on[] = {true, 1, "false", "0", Config::array({0}), -1};
  for (const auto& value : on) EXPECT_TRUE(json_truthy(value)) << value.dump();
}

// The settings object is built outside EXPECT_THROW, so 70000, above the port limit of 65535, must
// fail when it is read and not on construction.
TEST(ConfigValues, TextAndPortRules) {
  Config config = default_config();
  config["name"] = 12;
  config["http_port"] = 70000;
  config.erase("tftp_port");
  Settings settings(config);
  EXPECT_EQ(settings.name(), "12");
  EXPECT_THROW(settings.http_port(), std::runtime_error);
  EXPECT_EQ(settings.tftp_port(), 69);
}

// Replaces each default by its 1-based position in the table, so an accessor bound to the wrong
// key returns the wrong number. Positions are stored as text, which the text, whole and port kinds
// all read; the list kind needs an array, hence the exception for supported_architectures at
// position 13.
TEST(Settings, EveryAccessorReadsItsOwnKeyOfTheDefaultsTable) {
  Config config = default_config();
  std::size_t keys = 0;
  for (auto& [key, value] : config.items()) {
    ++keys;
    value = key == "supported_architectures" ? JsonObject::array({keys}) : JsonObject(std::to_string(keys));
  }
  Settings settings(config);
  EXPECT_EQ(settings.name(), "1");
  EXPECT_EQ(settings.http_port(), 3);
  EXPECT_EQ(settings.supported_architectures(), JsonObject::array({13}));
  EXPECT_EQ(settings.halcrest_sync_interval_seconds(), 33);
  // A new table row changes this count, and one inserted higher up also shifts the positions
  // expected above.
  EXPECT_EQ(keys, 33u);
  std::size_t index = 0;
  // A named object, because items() only refers to its object; iterating over a temporary could
  // outlive it.
  const Config defaults = default_config();
  for (auto& [key, value] : defaults.items()) EXPECT_EQ(setting_key(static_cast<Setting>(index++)), key);
}

TEST(AppPath, RelativePathsResolveUnderAppDirWithEitherSlash) {
  TempAppDir dir;
  Config config = default_config();
  config["http_root"] = "data\\web\\root";
  EXPECT_EQ(Settings(config).http_root(), dir.path() / "data" / "web" / "root");
  config["http_root"] = "data/web/";
  // A trailing slash survives: std::filesystem treats "web/" and "web" as different paths, so the
  // expected path ends in an empty element too.
  EXPECT_EQ(Settings(config).http_root(), (dir.path() / "data" / "web" / "").lexically_normal());
  config["http_root"] = path_text(dir.path() / "elsewhere");
  EXPECT_EQ(Settings(config).http_root(), dir.path() / "elsewhere");
  EXPECT_EQ(Settings().windows_media_root(), dir.path() / "data" / "windows");
}

// The first two files are near misses, one a level too deep and one in the media root itself;
// neither may count.
TEST(WindowsMedia, ExistsOnlyWithSetupExeInADirectSubfolder) {
  TempAppDir dir;
  Config config = default_config();
  EXPECT_FALSE(windows_media_exists(config));
  dir.write("data/windows/win11/sources/setup.exe", "x");
  dir.write("data/windows/setup.exe", "x");
  EXPECT_FALSE(windows_media_exists(config));
  dir.write("data/windows/win11/setup.exe", "x");
  EXPECT_TRUE(windows_media_exists(config));
}

}  // namespace
}  // namespace tarnbeck

namespace tarnbeck {
namespace {

TEST(ShippedDefaults, ListEveryDefaultButTheSyncIntervalInTableOrder) {
  // Climbs from engine/base/settings_test.cpp to the root of the source tree, so the test needs
  // that tree at run time.
  auto file =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "payload" / "config.default.json";
  Config expected = default_config();
  // The shipped file leaves this key out; an installation without it reads the built-in default.
  expected.erase("halcrest_sync_interval_seconds");
  EXPECT_EQ(read_file(file), format_json(expected));
}

}  // namespace
}  // namespace tarnbeck

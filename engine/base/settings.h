#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json_files.h"
#include "base/settings_table.h"

namespace tarnbeck {

// The configuration object as stored: built-in defaults in table order, then further keys of
// config.json in file order. Unknown keys are kept and written back unchanged.
using Config = JsonObject;

// Names of the configuration keys; setting_key() gives the text stored in config.json.
enum class Setting {
#define TARNBECK_SETTING_ENUM(key, kind, fallback) key,
  TARNBECK_SETTINGS(TARNBECK_SETTING_ENUM)
#undef TARNBECK_SETTING_ENUM
#define TARNBECK_SETTING_ENUM(key) key,
      TARNBECK_OPTIONAL_SETTINGS(TARNBECK_SETTING_ENUM)
#undef TARNBECK_SETTING_ENUM
};
const char* setting_key(Setting setting);

// Typed reads of a configuration object, one accessor per key: a missing member reads its
// built-in default, and a value of the wrong type fails with an error naming the key.
class Settings {
 public:
  Settings();  // the built-in defaults
  // Implicit: any loaded configuration object can be read through its settings.
  Settings(Config values);  // NOLINT(google-explicit-constructor)

  // The object as stored, unknown keys included; what save_config writes.
  const Config& values() const { return values_; }
  void set(Setting setting, JsonObject value);
  // The value as stored, or its default when the object lacks it.
  const JsonObject& stored(Setting setting) const;

  // text -> std::string, whole -> long long, port -> int, flag -> bool, folder -> path, list -> JSON.
#define TARNBECK_SETTING_ACCESSOR(key, kind, fallback) \
  auto key() const { return kind##_value(Setting::key); }
  TARNBECK_SETTINGS(TARNBECK_SETTING_ACCESSOR)
#undef TARNBECK_SETTING_ACCESSOR
#define TARNBECK_SETTING_ACCESSOR(key) \
  std::optional<std::string> key() const { return optional_value(Setting::key); }
  TARNBECK_OPTIONAL_SETTINGS(TARNBECK_SETTING_ACCESSOR)
#undef TARNBECK_SETTING_ACCESSOR

 private:
  std::string text_value(Setting setting) const;
  long long whole_value(Setting setting) const;
  int port_value(Setting setting) const;
  bool flag_value(Setting setting) const;
  std::filesystem::path folder_value(Setting setting) const;
  JsonObject list_value(Setting setting) const;
  std::optional<std::string> optional_value(Setting setting) const;

  Config values_;
};

Config default_config();

// APP_DIR: the folder that holds the engine program. Tests may point it elsewhere.
const std::filesystem::path& app_dir();
void set_app_dir(const std::filesystem::path& folder);
std::filesystem::path config_path();

// A configured path: "\\" counts as "/", and a relative path resolves under the install root.
std::filesystem::path app_path(std::string text);

// Strict: no byte-order mark, valid JSON, an object at the top. A missing file gives the defaults.
// A value that an earlier version wrote as its default reads as today's default.
Config load_config();
// Replaces config.json whole; it holds the share password and the report token, so it is its
// owner's alone (0600) from its first byte.
void save_config(const Config& config);

// Rewrites config.json once where it holds an earlier version's default (supported_architectures
// [7, 9], copied into every installation), keeping every other member; says so in the log.
void upgrade_old_defaults();

// The reading rules of the accessors for a value on its own; `name` appears in error messages.
long long json_int(const JsonObject& value, const std::string& name);
bool json_truthy(const JsonObject& value);
std::string json_text(const JsonObject& value);

// True when the media root holds a direct subfolder with a file setup.exe.
bool windows_media_exists(const Settings& settings);

}  // namespace tarnbeck

#pragma once

#include <filesystem>
#include <string>

#include "frame/json_files.h"

namespace tarnbeck {

// The configuration object: built-in defaults in table order, then further keys of
// config.json in file order. Unknown keys are kept and written back unchanged.
using Config = JsonObject;

Config default_config();

// APP_DIR: the folder that holds the engine program. Tests may point it elsewhere.
const std::filesystem::path& app_dir();
void set_app_dir(const std::filesystem::path& folder);
std::filesystem::path config_path();

// Strict: no byte-order mark, valid JSON, an object at the top. A missing file gives the defaults.
Config load_config();
void save_config(const Config& config);

// Typed reads of one member; a missing member reads its built-in default.
long long config_int(const Config& config, const std::string& key);
int config_port(const Config& config, const std::string& key);
bool config_bool(const Config& config, const std::string& key);
std::string config_text(const Config& config, const std::string& key);
std::filesystem::path app_path(const Config& config, const std::string& key);

// The same rules for a value on its own; `name` appears in error messages.
long long json_int(const JsonObject& value, const std::string& name);
bool json_truthy(const JsonObject& value);
std::string json_text(const JsonObject& value);

std::filesystem::path windows_media_root(const Config& config);
std::filesystem::path profiles_root(const Config& config);
std::filesystem::path drivers_root(const Config& config);
std::filesystem::path iso_inbox(const Config& config);
std::filesystem::path app_bundles_root(const Config& config);
std::filesystem::path deployment_reports_root(const Config& config);

// True when the media root holds a direct subfolder with a file setup.exe.
bool windows_media_exists(const Config& config);

}  // namespace tarnbeck

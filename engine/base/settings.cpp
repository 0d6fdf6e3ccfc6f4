/*
 * Holds the configuration as a JSON object and turns its values into text, numbers, flags and
 * paths. load_config lays config.json over the built-in defaults, and the getters look a key up
 * through stored() and convert it on each read, so a malformed number is reported when that
 * setting is used and not when the file is loaded. The macro lists of settings supply both key
 * names and defaults. Relative paths and config.json itself hang off one replaceable application
 * folder.
 */
#include "base/settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/case_blind_path.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

// Earlier versions answered only x64 UEFI and wrote that list into every config.json.
bool is_old_default(const std::string& key, const JsonObject& value) {
  // Matches exactly these numbers in this order; [9, 7] counts as the user's own choice.
  return key == "supported_architectures" && value == JsonObject::array({7, 9});
}

std::filesystem::path& app_dir_storage() {
  static std::filesystem::path folder = platform::executable_path().parent_path();
  return folder;
}

// Python-style text of a non-text value, as the stored files were written by earlier tools.
std::string python_text(const JsonObject& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

}  // namespace

// The stringised enumerator is the key in config.json, so renaming a setting in the list orphans
// the values already stored under the old name.
const char* setting_key(Setting setting) {
  switch (setting) {
#define TARNBECK_SETTING_NAME(key, ...) \
  case Setting::key: return #key;
    TARNBECK_SETTINGS(TARNBECK_SETTING_NAME)
    TARNBECK_OPTIONAL_SETTINGS(TARNBECK_SETTING_NAME)
#undef TARNBECK_SETTING_NAME
  }
  return "";
}

Config default_config() {
  Config defaults = Config::object();
#define TARNBECK_SETTING_DEFAULT(key, kind, fallback) defaults[#key] = JsonObject(fallback);
  // Leaves out the optional settings, so those have no key until one is stored.
  TARNBECK_SETTINGS(TARNBECK_SETTING_DEFAULT)
#undef TARNBECK_SETTING_DEFAULT
  return defaults;
}

Settings::Settings() : values_(default_config()) {}

Settings::Settings(Config values) : values_(std::move(values)) {}

void Settings::set(Setting setting, JsonObject value) { values_[setting_key(setting)] = std::move(value); }

const JsonObject& Settings::stored(Setting setting) const {
  auto found = values_.find(setting_key(setting));
  // A key stored as null is found here and returned as null; the default steps in just for a
  // missing key.
  if (found != values_.end()) return *found;
  // Static because a reference into it is returned.
  static const Config defaults = default_config();
  auto fallback = defaults.find(setting_key(setting));
  if (fallback != defaults.end()) return *fallback;
  static const JsonObject null_value;
  return null_value;
}

std::string Settings::text_value(Setting setting) const { return json_text(stored(setting)); }

long long Settings::whole_value(Setting setting) const { return json_int(stored(setting), setting_key(setting)); }

int Settings::port_value(Setting setting) const {
  long long port = whole_value(setting);
  // Checked as a long long before narrowing: 70000 is refused, 0 is allowed.
  if (port < 0 || port > 65535)
    throw std::runtime_error(std::string(setting_key(setting)) + " must be a port number from 0 to 65535, not " +
                             std::to_string(port));
  return static_cast<int>(port);
}

bool Settings::flag_value(Setting setting) const { return json_truthy(stored(setting)); }

std::filesystem::path Settings::folder_value(Setting setting) const { return app_path(text_value(setting)); }

JsonObject Settings::list_value(Setting setting) const { return stored(setting); }

std::optional<std::string> Settings::optional_value(Setting setting) const {
  // Looks in values_ directly, so missing, null and blank text all come back as no value.
  auto found = values_.find(setting_key(setting));
  if (found == values_.end() || found->is_null()) return std::nullopt;
  std::string value = trim(json_text(*found));
  if (value.empty()) return std::nullopt;
  return value;
}

const std::filesystem::path& app_dir() { return app_dir_storage(); }

void set_app_dir(const std::filesystem::path& folder) { app_dir_storage() = folder; }

std::filesystem::path config_path() { return app_dir() / "config.json"; }

std::filesystem::path app_path(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  std::filesystem::path path = utf8_path(text);
  // Normalising works on the text alone, without touching the disk: "data\..\media" becomes
  // "media" under the application folder.
  if (path.is_absolute()) return path.lexically_normal();
  return (app_dir() / path).lexically_normal();
}

Config load_config() {
  Config config = default_config();
  std::filesystem::path file = config_path();
  if (!std::filesystem::exists(file)) return config;
  std::string text = read_file(file);
  // Tested before parsing so that the user gets a message naming the cause.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    throw std::runtime_error("config.json is not valid JSON: it begins with a byte-order mark");
  std::string why;
  std::optional<Config> parsed = parse_outside_json(text, &why);
  if (!parsed) throw std::runtime_error("config.json is not valid JSON: " + why);
  Config loaded = std::move(*parsed);
  if (!loaded.is_object()) throw std::runtime_error("config.json must contain a JSON object");
  for (auto& [key, value] : loaded.items())
    if (!is_old_default(key, value)) config[key] = value;
  // Keys unknown to the defaults are kept, so a later save writes them back.
  return config;
}

void save_config(const Config& config) { write_private_file(config_path(), format_json(config)); }

void upgrade_old_defaults() {
  const std::filesystem::path file = config_path();
  if (!std::filesystem::exists(file)) return;
  std::optional<Config> stored = parse_outside_json(read_file(file));
  if (!stored || !stored->is_object()) return;  // load_config reports what is wrong with it
  auto found = stored->find("supported_architectures");
  if (found == stored->end() || !is_old_default("supported_architectures", *found)) return;
  *found = default_config()["supported_architectures"];
  // Saves the file's own object, not one merged with the defaults, so keys the user left out stay
  // out.
  save_config(*stored);
  log::info(
      "config.json: supported_architectures [7, 9] was an earlier default and is now [0, 7, 9, 11], so BIOS "
      "and ARM64 UEFI PCs are answered too");
}

long long json_int(const JsonObject& value, const std::string& name) {
  // Tested first because is_number_integer is also true for unsigned numbers; one above INT64_MAX
  // falls through to the error.
  if (value.is_number_unsigned()) {
    auto number = value.get<unsigned long long>();
    if (number <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<long long>(number);
  } else if (value.is_number_integer()) {
    return value.get<long long>();
  } else if (value.is_number_float()) {
    // Fractions are cut towards zero, 8080.9 giving 8080. The bound below stays under 2^63, about
    // 9.22e18, where the cast would be undefined.
    double number = std::trunc(value.get<double>());
    if (std::isfinite(number) && std::fabs(number) < 9.2e18) return static_cast<long long>(number);
  } else if (value.is_string()) {
    std::string text = trim(value.get<std::string>());
    std::size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    bool digits = text.size() > digits_from && std::all_of(text.begin() + static_cast<long>(digits_from), text.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; });
    // Eighteen digits always fit a long long, so stoll cannot overflow. " +8080 " gives 8080,
    // while "80.0" and a lone "-" are refused.
    if (digits && text.size() - digits_from <= 18) return std::stoll(text);
  }
  throw std::runtime_error(name + " must be a whole number, not " + value.dump());
}

bool json_truthy(const JsonObject& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // Any non-empty text is true, even "false" or "0".
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

std::string json_text(const JsonObject& value) {
  // Text is returned without quotes; null becomes "None", not an empty string.
  return value.is_string() ? value.get<std::string>() : python_text(value);
}

bool windows_media_exists(const Settings& settings) {
  std::error_code error;
  std::filesystem::path root = settings.windows_media_root();
  if (!std::filesystem::is_directory(root, error)) return false;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    // Looks one level down: setup.exe must lie directly in a subfolder of the media root, in any
    // letter case.
    if (entry.is_directory(error) && find_file_ignoring_case(entry.path(), "setup.exe")) return true;
  }
  return false;
}

}  // namespace tarnbeck

/*
 * Holds the application's settings as a JSON object and turns its members into typed values and
 * paths. load_config lays config.json over default_config(), and the config_ functions read a key
 * through member_or_default, then convert it with json_int, json_truthy or json_text. Folder
 * settings go through app_path, which resolves relative text against the process-wide app_dir().
 * Conversion happens on reading, so a badly typed value is reported when its key is used and not
 * while loading.
 */
#include "frame/config.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "frame/paths.h"
#include "frame/text.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

// Set to the executable's folder on first use. The reference lets set_app_dir replace it, and
// later config_path and app_path calls then follow the new folder.
std::filesystem::path& app_dir_storage() {
  static std::filesystem::path folder = platform::executable_path().parent_path();
  return folder;
}

// Returns a reference into config or into a static object, so it lasts as long as config does. A
// key that is present with null counts as found and hides the default: http_port set to null makes
// config_int throw.
const JsonObject& member_or_default(const Config& config, const std::string& key) {
  auto found = config.find(key);
  if (found != config.end()) return *found;
  static const Config defaults = default_config();
  auto fallback = defaults.find(key);
  if (fallback != defaults.end()) return *fallback;
  static const JsonObject null_value;
  return null_value;
}

// Python-style text of a non-text value, as the stored files were written by earlier tools.
std::string python_text(const JsonObject& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

}  // namespace

Config default_config() {
  return Config{
      {"name", "Tarnbeck"},
      {"server_ip", "auto"},
      {"http_port", 8080},
      {"tftp_port", 69},
      {"proxy_dhcp_port", 67},
      {"proxy_dhcp_binl_port", 4011},
      {"enable_http", true},
      {"enable_tftp", true},
      {"enable_proxy_dhcp", true},
      {"open_dashboard", true},
      {"boot_file_uefi_x64", "ipxeboot/x86_64-sb/ipxe-shim.efi"},
      {"supported_architectures", {7, 9}},
      {"tftp_root", "data/tftp"},
      {"http_root", "data/http"},
      {"windows_media_root", "data/windows"},
      {"smb_share_name", "Tarnbeck$"},
      {"smb_username", "TarnbeckBoot"},
      {"smb_password", "auto"},
      {"smb_drive_letter", "Z"},
      {"iso_inbox", "data/iso-inbox"},
      {"auto_import_isos", true},
      {"iso_scan_interval_seconds", 60},
      {"profiles_root", "data/profiles"},
      {"drivers_root", "data/drivers"},
      {"app_bundles_root", "data/http/packages"},
      {"deployment_reports_root", "data/deployments"},
      {"report_token", ""},
      {"default_locale", "en-GB"},
      {"default_input_locale", "0809:00000809"},
      {"default_timezone", "GMT Standard Time"},
      {"suite_name", "Halcrest Suite"},
      {"halcrest_sync_interval_seconds", 20},
  };
}

const std::filesystem::path& app_dir() { return app_dir_storage(); }

void set_app_dir(const std::filesystem::path& folder) { app_dir_storage() = folder; }

std::filesystem::path config_path() { return app_dir() / "config.json"; }

Config load_config() {
  Config config = default_config();
  std::filesystem::path file = config_path();
  if (!std::filesystem::exists(file)) return config;
  std::string text = read_file(file);
  // The JSON parser would skip a byte-order mark silently, so it has to be looked for before
  // parsing.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    throw std::runtime_error("config.json is not valid JSON: it begins with a byte-order mark");
  Config loaded;
  try {
    loaded = Config::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error("config.json is not valid JSON: " + std::string(e.what()));
  }
  // Text such as [1] is valid JSON and gets past the parser, but has no keys to merge.
  if (!loaded.is_object()) throw std::runtime_error("config.json must contain a JSON object");
  // Merging is by top-level key: a file with supported_architectures [9] replaces the default [7,
  // 9] entirely. Unknown keys are kept, so save_config writes them back.
  for (auto& [key, value] : loaded.items()) config[key] = value;
  return config;
}

void save_config(const Config& config) { write_file(config_path(), format_json(config)); }

// Accepts whole numbers, floats cut toward zero and text made of digits with an optional sign. The
// number 8080.9 gives 8080 and the text " 8080 " gives 8080, but the text "80.5" and the value
// true throw an error that names the setting.
long long json_int(const JsonObject& value, const std::string& name) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    auto number = value.get<unsigned long long>();
    if (number <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<long long>(number);
  } else if (value.is_number_float()) {
    double number = std::trunc(value.get<double>());
    // The limit lies just under 2 to the 63rd, about 9.22e18, so the cast cannot overflow;
    // infinities and NaN fail isfinite.
    if (std::isfinite(number) && std::fabs(number) < 9.2e18) return static_cast<long long>(number);
  } else if (value.is_string()) {
    std::string text = trim(value.get<std::string>());
    std::size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // A lone sign fails here, since there must be at least one character after it.
    bool digits = text.size() > digits_from &&
                  std::all_of(text.begin() + static_cast<long>(digits_from), text.end(),
                              [](char c) { return c >= '0' && c <= '9'; });
    // Eighteen digits always fit in a long long, so stoll cannot overflow. Leading zeros count
    // toward the limit.
    if (digits && text.size() - digits_from <= 18) return std::stoll(text);
  }
  throw std::runtime_error(name + " must be a whole number, not " + value.dump());
}

// Follows Python's truth rules: zero and empty text, arrays or objects are false. Any other text
// is true, so the text "false" switches a setting on; only the JSON value false switches it off.
bool json_truthy(const JsonObject& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

std::string json_text(const JsonObject& value) {
  return value.is_string() ? value.get<std::string>() : python_text(value);
}

long long config_int(const Config& config, const std::string& key) {
  return json_int(member_or_default(config, key), key);
}

int config_port(const Config& config, const std::string& key) {
  long long port = config_int(config, key);
  // 0 passes as a port. The range check also makes the cast to int lossless.
  if (port < 0 || port > 65535) throw std::runtime_error(key + " must be a port number from 0 to 65535, not " + std::to_string(port));
  return static_cast<int>(port);
}

bool config_bool(const Config& config, const std::string& key) {
  return json_truthy(member_or_default(config, key));
}

std::string config_text(const Config& config, const std::string& key) {
  return json_text(member_or_default(config, key));
}

std::filesystem::path app_path(const Config& config, const std::string& key) {
  std::string text = config_text(config, key);
  // Backslashes become slashes so that data\tftp splits into two folders on any platform, not only
  // on Windows.
  std::replace(text.begin(), text.end(), '\\', '/');
  std::filesystem::path path = utf8_path(text);
  // An absolute setting ignores app_dir(). Both results are normalised by text alone, so the
  // folder need not exist.
  if (path.is_absolute()) return path.lexically_normal();
  return (app_dir() / path).lexically_normal();
}

std::filesystem::path windows_media_root(const Config& config) { return app_path(config, "windows_media_root"); }
std::filesystem::path profiles_root(const Config& config) { return app_path(config, "profiles_root"); }
std::filesystem::path drivers_root(const Config& config) { return app_path(config, "drivers_root"); }
std::filesystem::path iso_inbox(const Config& config) { return app_path(config, "iso_inbox"); }
std::filesystem::path app_bundles_root(const Config& config) { return app_path(config, "app_bundles_root"); }
std::filesystem::path deployment_reports_root(const Config& config) {
  return app_path(config, "deployment_reports_root");
}

// Looks one level down: a folder directly under the root counts if it holds setup.exe, and the
// first match ends the search.
bool windows_media_exists(const Config& config) {
  std::error_code error;
  std::filesystem::path root = windows_media_root(config);
  if (!std::filesystem::is_directory(root, error)) return false;
  // With an error code given, a root that cannot be opened yields the end iterator, so the answer
  // is false instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    if (entry.is_directory(error) && std::filesystem::is_regular_file(entry.path() / "setup.exe", error))
      return true;
  }
  return false;
}

}  // namespace tarnbeck

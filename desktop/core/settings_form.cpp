/*
 * Connects the settings form with config.json. shown_text and shown_checked turn stored values
 * into what the controls display, with fallbacks for missing or unusable ones. On saving,
 * save_settings loads the file, apply_settings checks the controls and changes the loaded object,
 * and the result is backed up, written and logged. Members without a control keep their values,
 * because the loaded object is edited rather than rebuilt.
 */
#include "core/settings_form.h"

#include <cmath>
#include <string_view>

#include "base/text.h"
#include "core/config_file.h"
#include "core/install_layout.h"
#include "core/ip_text.h"

namespace tarnbeck::desktop {

// The keys are looked up by name in apply_settings, so renaming one here means changing it there
// as well.
const std::array<SettingsField, 8> settings_fields = {{
    {4101, 4201, "Server IP", "server_ip", "auto", false},
    {4102, 4202, "HTTP port", "http_port", "8080", true},
    {4103, 4203, "TFTP port", "tftp_port", "69", true},
    {4104, 4204, "ProxyDHCP port", "proxy_dhcp_port", "67", true},
    {4105, 4205, "BINL port", "proxy_dhcp_binl_port", "4011", true},
    {4106, 4206, "Windows share name", "smb_share_name", "Tarnbeck$", false},
    {4107, 4207, "Default locale", "default_locale", "en-GB", false},
    {4108, 4208, "Time zone", "default_timezone", "GMT Standard Time", false},
}};

const std::array<SettingsCheckbox, 5> settings_checkboxes = {{
    {4301, "Enable HTTP boot and dashboard", "enable_http", 32, 520},
    {4302, "Enable TFTP boot service", "enable_tftp", 32, 552},
    {4303, "Enable ProxyDHCP", "enable_proxy_dhcp", 32, 584},
    {4304, "Open dashboard automatically", "open_dashboard", 344, 520},
    {4305, "Automatically import ISOs from the inbox", "auto_import_isos", 344, 552},
}};

namespace {

// An unknown key is a programming mistake, not bad input, so it throws instead of returning a
// failure.
const SettingsField& field_for(const char* key) {
  for (const SettingsField& field : settings_fields) {
    if (std::string_view(field.key) == key) return field;
  }
  throw std::logic_error("no settings field");
}

// Expects trimmed text. The dollar sign is allowed, so the default "Tarnbeck$" passes.
bool is_share_name(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

bool is_server_ip(const std::string& text) {
  return to_lower_ascii(text) == "auto" || text == "0.0.0.0" || is_ipv4_text(text) || is_ipv6_text(text);
}

}  // namespace

std::string shown_text(const nlohmann::json& config, const SettingsField& field) {
  auto member = config.find(field.key);
  if (member == config.end()) return field.fallback;
  if (field.is_port) {
    // Text, zero and negative values give the fallback. There is no upper limit here: 70000 is
    // shown as stored and refused on saving.
    if (!member->is_number() || member->get<double>() <= 0) return field.fallback;
    if (member->is_number_integer()) return std::to_string(member->get<long long>());
    char text[64];
    // A fractional port is shown rounded down, so 8080.9 appears as "8080".
    std::snprintf(text, sizeof text, "%.0f", std::floor(member->get<double>()));
    return text;
  }
  if (!member->is_string() || member->get<std::string>().empty()) return field.fallback;
  return member->get<std::string>();
}

bool shown_checked(const nlohmann::json& config, const char* key) {
  auto member = config.find(key);
  // Only a stored false clears the box; a missing or non-boolean member shows as checked.
  return member == config.end() || !member->is_boolean() || member->get<bool>();
}

Failure parse_settings_port(const std::string& text, const char* field, int& port) {
  std::string digits = trim(text);
  // Skips one leading sign. A sign alone leaves no digits and is invalid.
  std::size_t at = !digits.empty() && (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
  bool negative = at == 1 && digits[0] == '-';
  long long value = 0;
  bool valid = at < digits.size();
  for (; valid && at < digits.size(); ++at) {
    char c = digits[at];
    valid = c >= '0' && c <= '9';
    // The cap prevents overflow on long input: 4294967376 stops at 100000 and is refused, rather
    // than wrapping round to 80.
    if (valid) value = std::min(value * 10 + (c - '0'), 100000LL);  // large enough to refuse, small enough to hold
  }
  if (negative) value = -value;
  if (!valid || value < 1 || value > 65535) return std::string(field) + " must be a number between 1 and 65535.";
  port = static_cast<int>(value);
  return std::nullopt;
}

// All checks come before the first change, so a failure leaves both config and saved as they were.
Failure apply_settings(nlohmann::json& config, const SettingsControls& controls, SavedSettings& saved) {
  auto text = [&](const char* key) { return trim(controls.text(field_for(key).edit_id)); };
  std::string server_ip = text("server_ip");
  if (server_ip.empty()) server_ip = "auto";
  // Upper or lower case does not matter for auto, and the text is stored as typed.
  if (!is_server_ip(server_ip)) return "Server IP must be auto or a valid IPv4/IPv6 address.";

  int ports[4] = {};
  const char* port_keys[4] = {"http_port", "tftp_port", "proxy_dhcp_port", "proxy_dhcp_binl_port"};
  for (int i = 0; i < 4; ++i) {
    const SettingsField& field = field_for(port_keys[i]);
    // An empty port is refused here, unlike an empty address, locale or time zone, which get
    // defaults.
    if (Failure failure = parse_settings_port(controls.text(field.edit_id), field.label, ports[i])) return failure;
  }
  std::string share = text("smb_share_name");
  if (!is_share_name(share)) return "Windows share name is empty or contains invalid characters.";
  std::string locale = text("default_locale");
  std::string timezone = text("default_timezone");

  config["server_ip"] = server_ip;
  for (int i = 0; i < 4; ++i) config[port_keys[i]] = ports[i];
  config["smb_share_name"] = share;
  // These defaults repeat the fallbacks in settings_fields; keep them equal, or the form will show
  // one value and save another.
  config["default_locale"] = locale.empty() ? "en-GB" : locale;
  config["default_timezone"] = timezone.empty() ? "GMT Standard Time" : timezone;
  for (const SettingsCheckbox& box : settings_checkboxes) config[box.key] = controls.checked(box.id);
  saved = {server_ip, ports[0], ports[1]};
  return std::nullopt;
}

Failure save_settings(const std::filesystem::path& root, const SettingsControls& controls, const DesktopLog& log) {
  const auto file = layout::config(root);
  ConfigMap config = load_config_map(file);
  // Stops before anything is written, so a file that could not be read is not replaced.
  if (config.error) return "Could not read config.json:\n\n" + *config.error;
  SavedSettings saved;
  if (Failure failure = apply_settings(config.object, controls, saved)) return failure;
  std::string text;
  try {
    text = config_text(config.object, "\n");
  } catch (const std::exception& error) {
    return std::string("Could not prepare settings:\n\n") + error.what();
  }
  back_up_file(file);
  if (Failure failure = write_file_atomically(file, text)) return "Could not save config.json:\n\n" + *failure;
  // Logged only after the write has succeeded.
  log.write(format_message("settings saved: server_ip=%s http_port=%d tftp_port=%d", saved.server_ip.c_str(),
                           saved.http_port, saved.tftp_port));
  return std::nullopt;
}

}  // namespace tarnbeck::desktop

#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/desktop_log.h"
#include "core/failure.h"

namespace tarnbeck::desktop {

// The Settings window's edited members of config.json, in window order.
struct SettingsField {
  int label_id;
  int edit_id;
  const char* label;
  const char* key;
  const char* fallback;  // shown when the member is missing or unusable
  bool is_port;
};
extern const std::array<SettingsField, 8> settings_fields;

struct SettingsCheckbox {
  int id;
  const char* label;
  const char* key;
  int x, y;
};
extern const std::array<SettingsCheckbox, 5> settings_checkboxes;

namespace settings_text {
inline constexpr const char* title = "Tarnbeck Settings";
inline constexpr const char* intro =
    "Network and deployment settings are saved in C:\\Tarnbeck\\config.json. Restart the PXE server after changing "
    "network ports.";
inline constexpr const char* auto_hint = "Use auto to select the active LAN address automatically.";
inline constexpr const char* saved = "Settings saved successfully.";
inline constexpr const char* restart = "\n\nStop and restart PXE for network changes to take effect.";
inline constexpr const char* open_failed = "Could not open Settings:\n\n";
}  // namespace settings_text

// What a field shows for the loaded configuration: a non-empty text, a port's integer part
// when it is a number above 0, otherwise the field's fallback.
std::string shown_text(const nlohmann::json& config, const SettingsField& field);
// Ticked unless the member is the JSON value false.
bool shown_checked(const nlohmann::json& config, const char* key);

// The controls' contents as the window reads them: an edit's text trimmed, a box ticked or not.
struct SettingsControls {
  std::function<std::string(int id)> text;
  std::function<bool(int id)> checked;
};

struct SavedSettings {
  std::string server_ip;
  int http_port = 0;
  int tftp_port = 0;
};

// The trimmed text as a port 1-65535 (a leading sign allowed), or "<field> must be a number
// between 1 and 65535.".
Failure parse_settings_port(const std::string& text, const char* field, int& port);

// Checks the controls in window order and puts the thirteen members into `config`; the first
// failing check's message, with `config` unchanged.
Failure apply_settings(nlohmann::json& config, const SettingsControls& controls, SavedSettings& saved);

// Everything a Save does to the files: reads config.json, applies the controls, keeps the old
// file as config.json.bak, writes the new one atomically and logs the line.
Failure save_settings(const std::filesystem::path& root, const SettingsControls& controls, const DesktopLog& log);

}  // namespace tarnbeck::desktop

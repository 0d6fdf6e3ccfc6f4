#pragma once

#include <string>
#include <vector>

namespace tarnbeck::uninstaller {

inline constexpr const char* desktop_version = "0.9.2";
inline constexpr const char* install_root = "C:\\Tarnbeck";
inline constexpr const char* engine_program = "C:\\Tarnbeck\\tarnbeck.exe";
inline constexpr const char* launcher_image = "Tarnbeck.exe";
inline constexpr const char* uninstall_key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnbeck";
inline constexpr const char* delayed_removal_command =
    "ping 127.0.0.1 -n 4 >nul & cd /d C:\\Windows\\Temp & rmdir /s /q \"C:\\Tarnbeck\"";
inline constexpr const char* install_config = "C:\\Tarnbeck\\config.json";
inline constexpr const char* share_firewall_rule = "Tarnbeck SMB (Private network)";

namespace text {
inline constexpr const char* caption = "Tarnbeck Uninstaller";
inline constexpr const char* confirm_caption = "Uninstall Tarnbeck 0.9.2";
inline constexpr const char* done_caption = "Tarnbeck 0.9.2";
inline constexpr const char* needs_admin = "Administrator permission is required.\n\n";
inline constexpr const char* confirm =
    "This will permanently remove C:\\Tarnbeck, including all imported ISOs, Windows media, profiles, drivers, logs "
    "and settings.\n\nContinue?";
inline constexpr const char* not_scheduled =
    "Tarnbeck was stopped, but the installation folder could not be scheduled for deletion.\n\n";
inline constexpr const char* uninstalled = "Tarnbeck has been uninstalled.";
}  // namespace text

// The firewall rules deleted by name: the six versioned ones of the installation, then the four
// that tools\Install-FirewallRules.ps1 creates.
std::vector<std::string> firewall_rule_names();

// The shortcut files, in deletion order; `public_folder` and `program_data` are the
// environment's PUBLIC and ProgramData as read (empty takes C:\Users\Public and C:\ProgramData).
std::vector<std::string> shortcut_files(const std::string& public_folder, const std::string& program_data);
// The suite's Start Menu folder, deleted only when it is empty.
std::string start_menu_folder(const std::string& program_data);

}  // namespace tarnbeck::uninstaller

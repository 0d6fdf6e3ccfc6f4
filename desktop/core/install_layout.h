/*
 * Collects the names and paths inside the install root, so the installer and the launcher agree on
 * them. The functions only join paths; they neither create nor check anything.
 */
#pragma once

#include <filesystem>

namespace tarnbeck::desktop {

inline constexpr const char* desktop_version = "0.9.2";
// Separate from desktop_version; changing one leaves the other as it is.
inline constexpr const char* version_marker_text = "0.7.0\r\n";
// Also compared, case-sensitively, with cleaned archive entry names, so the payload must use this
// exact spelling at its top level.
inline constexpr const char* engine_program_name = "tarnbeck.exe";

// Files of the install root the launcher uses.
namespace layout {

inline std::filesystem::path engine_program(const std::filesystem::path& root) { return root / engine_program_name; }
inline std::filesystem::path logo(const std::filesystem::path& root) { return root / "assets" / "halcrest-logo.bmp"; }
inline std::filesystem::path config(const std::filesystem::path& root) { return root / "config.json"; }
// kept_when_present repeats this file name as a literal; the two have to change together.
inline std::filesystem::path config_defaults(const std::filesystem::path& root) { return root / "config.default.json"; }
inline std::filesystem::path version_marker(const std::filesystem::path& root) {
  return root / "Tarnbeck-Desktop.version";
}
inline std::filesystem::path repair_utilities(const std::filesystem::path& root) {
  return root / "data" / "repair-utilities";
}
inline std::filesystem::path logs(const std::filesystem::path& root) { return root / "logs"; }
inline std::filesystem::path desktop_log(const std::filesystem::path& root) {
  return logs(root) / "tarnbeck-desktop.log";
}
// Written on start, read for status and stop, and removed on stop.
inline std::filesystem::path desktop_pid(const std::filesystem::path& root) {
  return logs(root) / "tarnbeck-desktop.pid";
}
inline std::filesystem::path console_log(const std::filesystem::path& root) {
  return logs(root) / "tarnbeck-console.log";
}
inline std::filesystem::path engine_log(const std::filesystem::path& root) { return logs(root) / "tarnbeck.log"; }
inline std::filesystem::path firewall_log(const std::filesystem::path& root) {
  return logs(root) / "tarnbeck-firewall.log";
}
// Must match the entry path in the payload; without the file the firewall step is skipped.
inline std::filesystem::path firewall_tool(const std::filesystem::path& root) {
  return root / "tools" / "Install-FirewallRules.ps1";
}

}  // namespace layout
}  // namespace tarnbeck::desktop

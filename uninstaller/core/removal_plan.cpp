/*
 * Builds the firewall rule names and shortcut paths to remove from the header's constants and the
 * folders passed in; it deletes nothing itself.
 */
#include "core/removal_plan.h"

namespace tarnbeck::uninstaller {

std::vector<std::string> firewall_rule_names() {
  std::vector<std::string> names;
  for (const char* service : {"Desktop", "Engine", "HTTP", "TFTP", "ProxyDHCP", "BINL"}) {
    names.push_back(std::string("Tarnbeck ") + service + " " + desktop_version);
  }
  // The version is part of a rule's name, so "Tarnbeck HTTP" and "Tarnbeck HTTP 0.9.2" are
  // separate entries.
  for (const char* service : {"HTTP", "TFTP", "ProxyDHCP", "BINL"}) names.push_back(std::string("Tarnbeck ") + service);
  return names;
}

std::string start_menu_folder(const std::string& program_data) {
  std::string base = program_data.empty() ? "C:\\ProgramData" : program_data;
  return base + "\\Microsoft\\Windows\\Start Menu\\Programs\\Halcrest Suite";
}

std::vector<std::string> shortcut_files(const std::string& public_folder, const std::string& program_data) {
  std::string desktop = (public_folder.empty() ? std::string("C:\\Users\\Public") : public_folder) + "\\Desktop";
  std::string menu = start_menu_folder(program_data);
  std::string versioned = std::string("Tarnbeck ") + desktop_version + ".lnk";
  // Both menu shortcuts lie in start_menu_folder's folder, which can't be empty while either
  // remains.
  return {desktop + "\\" + versioned, menu + "\\" + versioned, menu + "\\Uninstall Tarnbeck.lnk"};
}

}  // namespace tarnbeck::uninstaller

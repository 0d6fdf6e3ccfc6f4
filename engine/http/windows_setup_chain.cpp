/*
 * Each function hands its text back as a new std::string and keeps no state, so calls need no
 * order.
 */
#include "http/windows_setup_chain.h"

namespace tarnbeck {

std::string generate_winpeshl_ini() { return ""; }
std::string generate_windows_setup_cmd(Config&, const std::string&, const BootImage&, long long,
                                       const std::optional<InstallProfile>&) {
  return "";
}
std::string ascii_with_replacement(std::string_view text) { return std::string(text); }

}  // namespace tarnbeck

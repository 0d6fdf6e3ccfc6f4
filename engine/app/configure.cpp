/*
 * Asks the configuration questions on the given streams and saves the answers in one go.
 * configure_interactive settles the address first, either with the detected one as a possible
 * default or through ask_address, then the port and the two switches. The answers collect in its
 * own copy of the settings and save_config comes last, so an exception from a bad port or a
 * missing address leaves the saved configuration as it was.
 */
#include "app/configure.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "base/console_prompt.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

// An empty answer counts as yes, and so does an unknown word: " NO " becomes "no" and gives false,
// while "nope" gives true.
bool yes_unless_no(const std::string& answer) {
  std::string value = to_lower_ascii(trim(answer));
  return value != "n" && value != "no";
}

int parse_port_answer(const std::string& answer) {
  std::string text = trim(answer);
  // The limit of five characters keeps std::stol from overflowing, and the digit test shuts out
  // signs and inner spaces. "65536" passes here and fails the range check below; an empty text
  // becomes -1 and fails there too.
  bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  long value = digits ? std::stol(text) : -1;
  if (value < 1 || value > 65535)
    throw std::runtime_error("The HTTP port must be a whole number from 1 to 65535, not '" + text + "'");
  return static_cast<int>(value);
}

// Without a detected address the administrator picks one of the interfaces' addresses (by its
// number or as typed) or types another; with no default either, an empty answer asks again.
std::string ask_address(const std::string& current_ip, const std::vector<OfferedAddress>& offered, std::istream& in,
                        std::ostream& out) {
  out << "Could not detect the LAN IPv4 address (this computer has no default route).\n";
  if (offered.empty()) {
    out << "No network interface has an IPv4 address yet.\n";
  } else {
    out << "Addresses of this computer:\n";
    for (std::size_t i = 0; i < offered.size(); ++i)
      out << "  " << i + 1 << ") " << offered[i].address << " (" << offered[i].interface_name << ")\n";
  }
  // "auto" is a setting and not an address, so it can't serve as the default when detection has
  // just failed.
  const bool has_default = current_ip != "auto" && !trim(current_ip).empty();
  const std::string prompt = std::string("Server IPv4 address") + (offered.empty() ? "" : " or its number") +
                             (has_default ? " [" + current_ip + "]" : "") + ": ";
  // Only an empty answer without a default uses up an attempt; the other paths return. The limit
  // also ends the loop when the input has run dry and yields nothing but empty answers.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string answer = trim(ask(prompt, in, out));
    if (answer.empty()) {
      if (has_default) return current_ip;
      continue;
    }
    // A dotted address fails the digit test and is returned as typed. Three digits at most keep
    // std::stoul in range. The list is numbered from 1, so the answer "2" picks offered[1].
    if (answer.find_first_not_of("0123456789") == std::string::npos && answer.size() <= 3) {
      const std::size_t number = std::stoul(answer);
      if (number >= 1 && number <= offered.size()) return offered[number - 1].address;
    }
    return answer;
  }
  throw std::runtime_error("No server address was given; nothing was saved.");
}

}  // namespace

void configure_interactive(Settings settings, const std::optional<std::string>& detected_ip,
                           const std::vector<OfferedAddress>& offered, std::istream& in, std::ostream& out) {
  out << "\nTarnbeck 0.4 configuration\n\n";
  const std::string current_ip = settings.server_ip();
  if (detected_ip) {
    out << "Detected LAN IPv4 address: " << *detected_ip << "\n";
    // A stored address wins over the detected one; the detected one becomes the default only while
    // the setting is "auto".
    const std::string default_ip = current_ip == "auto" ? *detected_ip : current_ip;
    std::string answer = trim(ask("Server IPv4 address [" + default_ip + "]: ", in, out));
    settings.set(Setting::server_ip, answer.empty() ? default_ip : answer);
  } else {
    settings.set(Setting::server_ip, ask_address(current_ip, offered, in, out));
  }

  std::string answer = ask("HTTP port [" + json_text(settings.stored(Setting::http_port)) + "]: ", in, out);
  // An empty answer leaves the stored port untouched, without passing it through the range check.
  if (!trim(answer).empty()) settings.set(Setting::http_port, parse_port_answer(answer));

  // The default of both switches is a fixed yes, as the prompt shows, and is not taken from the
  // stored settings.
  settings.set(Setting::enable_proxy_dhcp, yes_unless_no(ask("Enable built-in ProxyDHCP? [Y/n]: ", in, out)));
  settings.set(Setting::auto_import_isos,
               yes_unless_no(ask("Watch the ISO inbox and import new ISOs automatically? [Y/n]: ", in, out)));

  save_config(settings.values());
  out << "\nSaved " << path_text(config_path()) << "\n";
}

}  // namespace tarnbeck

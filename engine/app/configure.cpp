#include "app/configure.h"

#include <stdexcept>
#include <string>

#include "base/console_prompt.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

bool yes_unless_no(const std::string& answer) {
  std::string value = to_lower_ascii(trim(answer));
  return value != "n" && value != "no";
}

int parse_port_answer(const std::string& answer) {
  std::string text = trim(answer);
  bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  long value = digits ? std::stol(text) : -1;
  if (value < 1 || value > 65535)
    throw std::runtime_error("The HTTP port must be a whole number from 1 to 65535, not '" + text + "'");
  return static_cast<int>(value);
}

}  // namespace

void configure_interactive(Settings settings, const std::string& detected_ip, std::istream& in, std::ostream& out) {
  out << "\nTarnbeck 0.4 configuration\n\n";
  out << "Detected LAN IPv4 address: " << detected_ip << "\n";

  const std::string current_ip = settings.server_ip();
  const bool is_auto = current_ip == "auto";
  const std::string default_ip = is_auto ? detected_ip : current_ip;
  std::string answer = trim(ask("Server IPv4 address [" + default_ip + "]: ", in, out));
  settings.set(Setting::server_ip, answer.empty() ? default_ip : answer);

  answer = ask("HTTP port [" + json_text(settings.stored(Setting::http_port)) + "]: ", in, out);
  if (!trim(answer).empty()) settings.set(Setting::http_port, parse_port_answer(answer));

  settings.set(Setting::enable_proxy_dhcp, yes_unless_no(ask("Enable built-in ProxyDHCP? [Y/n]: ", in, out)));
  settings.set(Setting::auto_import_isos,
               yes_unless_no(ask("Watch the ISO inbox and import new ISOs automatically? [Y/n]: ", in, out)));

  save_config(settings.values());
  out << "\nSaved " << path_text(config_path()) << "\n";
}

}  // namespace tarnbeck

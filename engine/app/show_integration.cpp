/*
 * Prints the details the suite needs to fetch deployment reports from this server, with the token
 * in plain text.
 */
#include "app/show_integration.h"

#include "base/secrets.h"
#include "base/server_address.h"
#include "base/server_url.h"

namespace tarnbeck {

void show_integration_details(Settings& settings, std::ostream& out) {
  // Comes first: when no address is detected this throws, before a token is made or saved.
  const std::string server_ip = resolve_server_ip(settings);
  const std::string token = ensure_report_token(settings);
  out << "\nHalcrest Suite - Tarnbeck local integration\n\n"
      << "Deployment feed: " << server_base_url(server_ip, settings.http_port()) << "/api/deployments\n"
      << "Authentication header: X-Tarnbeck-Token\n"
      << "Token: " << token << "\n\n"
      << "Keep this token private. Halcrest will use it to retrieve deployment reports." << std::endl;
}

}  // namespace tarnbeck

#include "app/suite_link_command.h"

#include <istream>
#include <ostream>
#include <stdexcept>

#include "base/console_prompt.h"
#include "base/paths.h"
#include "base/site_address.h"
#include "base/text.h"
#include "link/halcrest_api.h"
#include "link/link_places.h"
#include "link/suite_link_record.h"
#include "platform/console_echo.h"

namespace tarnbeck {
namespace {

constexpr std::size_t minimum_token_length = 20;

std::string read_token(std::istream& in, std::ostream& out) {
  std::string token;
  {
    platform::ConsoleEchoOff echo_off;
    token = ask("Suite connection token: ", in, out);
  }
  out << std::endl;  // the line end typed after the token was not shown
  return trim(token);
}

}  // namespace

void link_suite_command(const std::string& site_text, std::istream& in, std::ostream& out) {
  const std::string site = normalise_site_address(site_text);
  if (!carries_token_safely(site))
    throw std::runtime_error("The Suite token is sent only to https addresses (or to http on this computer), not to " +
                             site + ".");
  const std::string token = read_token(in, out);
  if (token.size() < minimum_token_length)
    throw std::runtime_error("Paste the Suite connection token generated under Halcrest > Suite Connection.");
  const auto file = link_record_file(this_host_link_places());
  save_suite_link(file, site, token);
  out << "Tarnbeck is now linked to " << site << " (" << path_text(file)
      << "). A running server uses the link at its next synchronisation." << std::endl;
}

void unlink_suite_command(std::ostream& out) {
  const auto file = link_record_file(this_host_link_places());
  clear_suite_link(file);
  out << "Tarnbeck has been disconnected from Halcrest (" << path_text(file) << ")." << std::endl;
}

}  // namespace tarnbeck

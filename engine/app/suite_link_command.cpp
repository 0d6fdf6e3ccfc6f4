#include "app/suite_link_command.h"

#include <filesystem>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/console_prompt.h"
#include "base/paths.h"
#include "base/site_address.h"
#include "base/text.h"
#include "link/halcrest_api.h"
#include "link/halcrest_connection.h"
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

// The suite link record lives in a folder only root may enter: a refusal there is a command run
// without root, told as such instead of as a file-system error.
template <typename Work>
void as_root(const std::string& command, Work work) {
  try {
    work();
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::permission_denied && e.code() != std::errc::operation_not_permitted) throw;
    throw std::runtime_error(std::string(e.what()) +
                             ". Only root may change the suite link: run it with sudo (sudo tarnbeck " + command +
                             ").");
  }
}

// Which record the engine now reads, and whether it names a site.
void tell_record_read(std::ostream& out) {
  auto chosen = chosen_link_record();
  if (!chosen) {
    out << "The engine finds no suite link record and is not linked." << std::endl;
  } else if (chosen->site_url.empty()) {
    out << "The engine reads " << path_text(chosen->file) << ", which names no site: it is not linked." << std::endl;
  } else {
    out << "The engine reads " << path_text(chosen->file) << ", which links it to " << chosen->site_url << "."
        << std::endl;
  }
}

}  // namespace

void link_suite_command(const std::string& site_text, std::istream& in, std::ostream& out) {
  const std::string site = normalise_site_address(site_text);
  if (!carries_token_safely(site))
    throw std::runtime_error("The Suite token is sent only to https addresses (or to http on this computer), not to " +
                             site + ".");
  const auto file = link_record_file(this_host_link_places());
  as_root("--link-suite " + site_text, [&] {
    // Asked before the token is typed: the folder may be closed to this user.
    (void)std::filesystem::status(file);
    const std::string token = read_token(in, out);
    if (token.size() < minimum_token_length)
      throw std::runtime_error("Paste the Suite connection token generated under Halcrest > Suite Connection.");
    // The suite knows the installation by the identifier the engine used so far, wherever it stood.
    auto chosen = chosen_link_record();
    save_suite_link(file, site, token, chosen ? chosen->installation_id : "");
  });
  out << "Tarnbeck is now linked to " << site << " (" << path_text(file)
      << "). A running server uses the link at its next synchronisation." << std::endl;
  tell_record_read(out);
}

void unlink_suite_command(std::ostream& out) {
  const auto machine_file = link_record_file(this_host_link_places());
  as_root("--unlink-suite", [&] { clear_suite_link(machine_file); });
  // Every other record that names a site is emptied too: the engine would read it next.
  std::string cleared = path_text(machine_file);
  std::string left;
  for (const auto& file : link_records_naming_a_site()) {
    try {
      clear_suite_link(file);
      cleared += ", " + path_text(file);
    } catch (const std::exception& e) {
      left += "\nThe record " + path_text(file) + " still names a site and could not be emptied: " + e.what();
    }
  }
  out << "Tarnbeck has been disconnected from Halcrest (" << cleared << ")." << left << std::endl;
  tell_record_read(out);
}

}  // namespace tarnbeck

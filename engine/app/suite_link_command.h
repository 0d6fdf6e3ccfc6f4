#pragma once

#include <iosfwd>
#include <string>

namespace tarnbeck {

// --link-suite URL: checks the address as the launcher's Suite Link window does, and that the
// engine may send the token there; reads the token from standard input without echo (never
// from the command line); saves the link record in this host's machine-wide place.
void link_suite_command(const std::string& site_text, std::istream& in, std::ostream& out);

// --unlink-suite: empties the site and the token, keeps the installation identifier.
void unlink_suite_command(std::ostream& out);

}  // namespace tarnbeck

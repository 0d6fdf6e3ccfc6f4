#pragma once

#include <filesystem>
#include <string>

namespace tarnbeck {

// A new installation identifier: a random version 4 UUID in lower-case hexadecimal, or
// "tarnbeck-{nanoseconds since 1970}" when the secure random source fails.
std::string new_installation_id();

// Links the installation as the launcher's Suite Link window does, in the record `file`:
// the site address (already normalised), the token (protected for the current Windows user
// where the Data Protection API exists, else in clear as `connection_token` in a file only its
// owner can read), the installation identifier kept or created once, the site name kept. The
// folder is created for its owner alone when missing; the file is replaced whole. A token the
// engine could not send (see sendable_token) is refused and the record left as it was; a kept
// identifier of a form the engine would refuse is replaced by a new one. `installation_id`, when
// given and of a supported form, is the identifier kept (the one the engine already uses, which
// may stand in another record); otherwise the file's own is kept.
void save_suite_link(const std::filesystem::path& file, const std::string& site_url, const std::string& token,
                     const std::string& installation_id = "");

// Unlinks: empties the site, the token and the site name, keeps (or creates) the installation
// identifier.
void clear_suite_link(const std::filesystem::path& file);

}  // namespace tarnbeck

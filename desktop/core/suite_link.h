#pragma once

#include <filesystem>
#include <string>

#include "core/data_protection.h"
#include "core/failure.h"
#include "core/link_record.h"

namespace tarnbeck::desktop {

namespace suite_link_text {
inline constexpr const char* title = "Halcrest Suite Link";
inline constexpr const char* token_too_short =
    "Paste the Suite connection token generated under Halcrest > Suite Connection.";
inline constexpr const char* protect_failed = "Could not protect the connection token:\n\n";
inline constexpr const char* token_needs_https =
    "The Suite token is sent only to https addresses (or to http on this computer), not to ";
inline constexpr const char* save_failed = "Could not save the Halcrest connection:\n\n";
inline constexpr const char* open_failed = "The Halcrest Suite Link window could not be opened.\n\n";
inline constexpr const char* disconnected = "Tarnbeck has been disconnected from Halcrest.";
inline constexpr const char* details_failed = "Could not read Tarnbeck configuration";
}  // namespace suite_link_text

inline constexpr std::size_t minimum_token_length = 20;

// Connect: checks the address and the token, protects the token and saves the record with the
// other members as they were. The message to show on failure; on success `site_url` holds the
// saved address.
Failure connect_suite_link(const std::filesystem::path& file, const std::string& site_text,
                           const std::string& token_text, DataProtection& protection, const RandomBytes& random,
                           std::string& site_url);
// The information shown after a successful Connect.
std::string linked_message(const std::string& site_url);

// Disconnect: empties the site, the token and the site name, keeps the installation identifier.
void disconnect_suite_link(const std::filesystem::path& file, const RandomBytes& random);

// The suite's connection page for Open Halcrest; empty while no site is saved.
std::string halcrest_connection_page(const LinkRecord& record);

}  // namespace tarnbeck::desktop

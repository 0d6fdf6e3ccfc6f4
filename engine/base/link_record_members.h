#pragma once

namespace tarnbeck::link_member {

// The member names the launcher writes into link.json, in the order it writes them; the
// engine accepts them first among the names it reads.
inline constexpr const char* site_url = "site_url";
inline constexpr const char* protected_token = "protected_token";
inline constexpr const char* installation_id = "installation_id";
inline constexpr const char* site_name = "site_name";

}  // namespace tarnbeck::link_member

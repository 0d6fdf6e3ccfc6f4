#pragma once

#include <string>

namespace tarnbeck {

// The suite site's address as the link record keeps it: blanks trimmed, https:// put in front
// of an address without a scheme, the scheme in lower case, query and fragment dropped, no
// trailing "/". Fails with the message shown to the user: "Enter the web address of the
// WordPress site running Halcrest.", "The Halcrest website address is not valid." or "The
// Halcrest website address must use http or https.".
std::string normalise_site_address(const std::string& text);

// Whether the site may receive the Suite token: any https address, and http only to this
// computer (localhost, 127.0.0.0/8, [::1]), where nothing crosses a network.
bool carries_token_safely(const std::string& site_url);

}  // namespace tarnbeck

#pragma once

#include <string>

#include "core/failure.h"

namespace tarnbeck::desktop {

// The suite site's address as the link record keeps it: https:// put in front of an address
// without a scheme, the scheme in lower case, query and fragment dropped, no trailing "/".
// The error text is the message shown to the user.
Failure normalize_site_url(const std::string& text, std::string& normalized);

// Whether the engine will send the Suite token to this normalised address: any https address,
// and http only to this computer (localhost, 127.0.0.0/8 or [::1]), where nothing on the
// network can read it.
bool site_receives_token(const std::string& normalized);

}  // namespace tarnbeck::desktop

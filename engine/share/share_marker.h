#pragma once

#include <string>

#include "share/share_request.h"

namespace tarnbeck {

// Writes .share-ready.json into the share root: when, by which computer, the share, its path,
// the account ({computer}\{user}) and "Read-only". Only its existence is ever tested.
void write_share_marker(const ShareRequest& share, const std::string& computer_name);

}  // namespace tarnbeck

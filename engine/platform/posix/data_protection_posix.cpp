#include "platform/data_protection.h"

namespace tarnbeck::platform {

bool has_data_protection() { return false; }

// Blobs of the Windows Data Protection API can only be opened by Windows for the user that made
// them.
std::optional<std::string> unprotect_user_data(std::string_view) { return std::nullopt; }

std::optional<std::string> protect_user_data(std::string_view) { return std::nullopt; }

}  // namespace tarnbeck::platform

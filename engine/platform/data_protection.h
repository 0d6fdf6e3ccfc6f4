#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck::platform {

// Whether this platform has the Windows Data Protection API.
bool has_data_protection();

// The data that CryptUnprotectData recovers from a blob protected for the current Windows user
// (no description, no extra entropy, no prompt). Nothing for an empty blob, when the call fails
// (another user's or computer's blob, damaged bytes), or where the platform has no such API.
std::optional<std::string> unprotect_user_data(std::string_view blob);

// CryptProtectData for the current Windows user (no description, no extra entropy, no prompt,
// CRYPTPROTECT_UI_FORBIDDEN), as the launcher protects the suite token. Nothing when the call
// fails or where the platform has no such API.
std::optional<std::string> protect_user_data(std::string_view data);

}  // namespace tarnbeck::platform

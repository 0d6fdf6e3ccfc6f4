#pragma once

#include <string>
#include <string_view>

#include "base/settings.h"

namespace tarnbeck {

// Returns the share password; "auto", empty or shorter than 16 characters is replaced by a
// generated one, stored in the object and saved with it.
std::string ensure_smb_password(Settings& settings);

// Returns the report token; one shorter than 24 characters is replaced by a generated one,
// stored in the object and saved with it.
std::string ensure_report_token(Settings& settings);

// The report token check: true only when the supplied text is plain ASCII and equals the
// expected token. The time taken does not depend on where the two differ.
bool tokens_match(std::string_view supplied, std::string_view expected);

// 24 characters: an upper-case letter, a lower-case letter, a digit, 21 from their union,
// shuffled; without the look-alikes I, O and l, 0 and 1.
std::string generate_smb_password();

// 32 secure bytes as URL-safe Base64 without padding (43 characters).
std::string generate_report_token();

}  // namespace tarnbeck

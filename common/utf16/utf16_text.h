#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck {

// UTF-8 to UTF-16 for the wide-character Windows calls; a byte that does not start a valid
// sequence becomes U+FFFD. A text holding a NUL character gives nothing (the call then gets a
// null argument), since the wide copy would end there.
std::optional<std::u16string> utf16_text(std::string_view utf8);

}  // namespace tarnbeck

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnbeck {

// Removes ASCII white space from both ends.
std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);

// "Windows 11 Pro (x64)" gives "windows-11-pro-x64"; a text without letters or digits gives "image".
std::string slugify(std::string_view value);

// Text for HTML: & < > " and ' become character references.
std::string html_escape(std::string_view text);

// 1023 gives "1023 B", 1024 gives "1.0 KB"; TB is the largest unit.
std::string human_size(std::uint64_t bytes);

// The text with every control character written out, so it stays on one line and cannot
// forge a line of its own: CR, LF and TAB as "\r", "\n" and "\t", other C0 controls and DEL
// as "\xNN", C1 controls (U+0080 to U+009F) as "\u00NN". Everything else is kept as it is.
std::string escape_control_characters(std::string_view text);

// Base64 in the URL-safe alphabet without "=" padding.
std::string base64_url_encode(std::string_view bytes);

}  // namespace tarnbeck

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

// Base64 in the URL-safe alphabet without "=" padding.
std::string base64_url_encode(std::string_view bytes);

}  // namespace tarnbeck

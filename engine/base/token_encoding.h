#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnbeck {

// The encodings a protected suite token is stored in. The launcher writes standard Base64
// without "=" padding; a reader also meets URL-safe Base64 and hexadecimal.
enum class Base64Alphabet { standard, url_safe };

// Base64 without "=" padding.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);

// Strict decoding: only characters of the alphabet, no padding, no length that leaves a lone
// character; nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet);

// Tolerant decoding: characters outside the alphabet ("=" padding, line breaks) are skipped;
// nothing when what remains leaves a lone character.
std::optional<std::string> base64_decode_tolerant(std::string_view text, Base64Alphabet alphabet);

// Hexadecimal digits in either case, two per byte; nothing for an odd length or another character.
std::optional<std::string> hex_decode(std::string_view text);

}  // namespace tarnbeck

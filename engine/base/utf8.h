#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnbeck {

// The one reading of UTF-8 in the engine: overlong forms, surrogates and code points above
// U+10FFFF are not characters.

// Length of the well-formed sequence that starts at `at` (1 for ASCII), or 0 when none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Each maximal ill-formed part of a sequence becomes one U+FFFD; valid text stays as it is.
std::string valid_utf8(std::string_view bytes);

// ASCII stays; every other character (a whole sequence, or a byte that starts none) becomes "?".
std::string ascii_with_replacement(std::string_view text);

// Number of characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace tarnbeck

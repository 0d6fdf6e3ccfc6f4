#pragma once

#include <string>
#include <string_view>

namespace tarnbeck {

// ASCII stays; every other character (a whole UTF-8 sequence, or a stray byte) becomes one "?".
std::string ascii_with_replacement(std::string_view utf8);

}  // namespace tarnbeck

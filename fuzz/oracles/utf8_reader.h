#pragma once

#include <string>
#include <string_view>

// How a reader that was told "this is UTF-8" sees bytes: PowerShell reading a script with the
// UTF-8 mark and a browser reading a page that declares utf-8 both decode the way the WHATWG
// Encoding Standard does. Each broken sequence (its longest valid prefix, or one byte) becomes
// one U+FFFD; a byte below 0x80 is never taken into a broken sequence.
namespace tarnbeck::oracle {

std::u32string utf8_decode(std::string_view bytes);
std::string utf8_encode(std::u32string_view text);

// True when the bytes are UTF-8 throughout (no U+FFFD had to be made up).
bool utf8_valid(std::string_view bytes);

}  // namespace tarnbeck::oracle

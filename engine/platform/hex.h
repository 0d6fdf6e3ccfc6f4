/*
 * Turns bytes into lower-case hexadecimal text of twice the length; a size of zero gives an empty
 * string.
 */
#pragma once

#include <cstddef>
#include <string>

namespace tarnbeck::platform {

inline std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High four bits first: 0x0a gives "0a".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace tarnbeck::platform

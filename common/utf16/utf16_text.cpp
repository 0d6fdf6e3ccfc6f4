/*
 * Turns UTF-8 into UTF-16 one code point at a time, writing each as one unit or as a surrogate
 * pair. The decoder moves its position forward on every path, which is what ends the conversion
 * loop.
 */
#include "utf16/utf16_text.h"

namespace tarnbeck {
namespace {

constexpr char32_t replacement = 0xfffd;

// Decodes one code point at `at` and moves past it; invalid input moves one byte.
char32_t decode(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(at);
  if (first < 0x80) {
    ++at;
    return first;
  }
  int length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 0;
  if (length == 0 || first > 0xf4 || at + length > text.size()) {
    ++at;
    return replacement;
  }
  // Keeps the lead byte's payload bits: five for length 2 (mask 0x1f), four for 3, three for 4.
  char32_t value = first & (0x7f >> length);
  for (int i = 1; i < length; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xc0) != 0x80) {
      ++at;
      return replacement;
    }
    value = (value << 6) | (next & 0x3f);
  }
  // Indexed by length: C0 AF decodes to 0x2f, below 0x80, so it is refused as overlong.
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    ++at;
    return replacement;
  }
  at += length;
  return value;
}

}  // namespace

std::optional<std::u16string> utf16_text(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t code = decode(utf8, at);
    if (code >= 0x10000) {
      // U+1F4BB leaves 0xf4bb: the upper bits 0x3d give D83D, the low ten bits 0xbb give DCBB.
      code -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (code >> 10));
      out += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

}  // namespace tarnbeck

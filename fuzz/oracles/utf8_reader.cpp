#include "oracles/utf8_reader.h"

namespace tarnbeck::oracle {
namespace {

// The decoder of the Encoding Standard, step by step: the lead byte fixes how many continuation
// bytes follow and the range the first of them must be in (no overlong forms, no surrogates,
// nothing above U+10FFFF).
std::u32string decode(std::string_view bytes, bool& broken) {
  std::u32string text;
  broken = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      text += lead;
      ++at;
      continue;
    }
    std::size_t needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      code = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      text += U'\uFFFD';
      broken = true;
      ++at;
      continue;
    }
    std::size_t next = at + 1;
    bool complete = true;
    for (std::size_t i = 0; i < needed; ++i, ++next) {
      if (next >= bytes.size()) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(bytes[next]);
      if (byte < lower || byte > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      code = (code << 6) | (byte & 0x3F);
    }
    if (complete) {
      text += code;
    } else {
      text += U'\uFFFD';
      broken = true;
    }
    at = next;  // the byte that broke the sequence is read again as a lead
  }
  return text;
}

}  // namespace

std::u32string utf8_decode(std::string_view bytes) {
  bool broken = false;
  return decode(bytes, broken);
}

bool utf8_valid(std::string_view bytes) {
  bool broken = false;
  decode(bytes, broken);
  return !broken;
}

std::string utf8_encode(std::u32string_view text) {
  std::string bytes;
  for (char32_t c : text) {
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

}  // namespace tarnbeck::oracle

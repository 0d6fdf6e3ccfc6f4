#include "platform/xml_check.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarnbeck::platform {
namespace {

[[noreturn]] void refuse(std::string_view text, std::size_t at, const std::string& reason) {
  auto before = text.substr(0, at);
  throw std::runtime_error("line " + std::to_string(1 + std::count(before.begin(), before.end(), '\n')) + ": " +
                           reason);
}

// The code point of the UTF-8 sequence at `at` and its length; length 0 for a broken sequence.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return {0, 0};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF) return {0, 0};
  return {code, length};
}

// XML 1.0 Char: tab, line feed, carriage return and the code points from U+0020 that are
// neither surrogates nor U+FFFE and U+FFFF.
bool xml_character(char32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
}

bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// "&" opens "&name;", "&#digits;" or "&#xhex;".
bool reference_at(std::string_view text, std::size_t at) {
  std::size_t end = text.find(';', at);
  if (end == std::string_view::npos || end == at + 1) return false;
  std::string_view body = text.substr(at + 1, end - at - 1);
  if (body.size() > 2 && (body.substr(0, 2) == "#x"))
    return body.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
  if (body.size() > 1 && body[0] == '#') return body.find_first_not_of("0123456789", 1) == std::string_view::npos;
  return std::all_of(body.begin(), body.end(), name_character);
}

// What every parser must refuse, checked alike on every host: text that is not UTF-8, characters
// XML does not allow, and an ampersand outside comments, CDATA sections and processing
// instructions that does not open a reference.
void check_characters(std::string_view text) {
  for (std::size_t at = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0; at < text.size();) {
    bool skipped = false;
    for (std::string_view open : {"<!--", "<![CDATA[", "<?"}) {
      if (text.substr(at, open.size()) != open) continue;
      std::string_view close = open == "<!--" ? "-->" : open == "<?" ? "?>" : "]]>";
      std::size_t end = text.find(close, at + open.size());
      if (end == std::string_view::npos) refuse(text, at, "a comment, CDATA section or instruction is not closed");
      for (std::size_t inside = at; inside < end;) {
        auto [code, length] = decode(text, inside);
        if (length == 0 || !xml_character(code)) refuse(text, inside, "a character that XML does not allow");
        inside += length;
      }
      at = end + close.size();
      skipped = true;
      break;
    }
    if (skipped) continue;
    auto [code, length] = decode(text, at);
    if (length == 0 || !xml_character(code)) refuse(text, at, "a character that XML does not allow");
    if (code == '&' && !reference_at(text, at)) refuse(text, at, "an ampersand that does not start a reference");
    at += length;
  }
}

}  // namespace

void check_xml_well_formed(std::string_view text) {
  check_characters(text);
  read_with_system_parser(text);
}

}  // namespace tarnbeck::platform

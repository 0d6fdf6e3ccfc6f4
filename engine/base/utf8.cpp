#include "base/utf8.h"

#include <algorithm>

namespace tarnbeck {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The sequence length a lead byte announces and the range its second byte must lie in.
struct Lead {
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
};

Lead lead_of(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // shorter forms are overlong
  if (byte == 0xED) return {3, 0x80, 0x9F};  // higher ones are surrogates
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};  // overlong below
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // above U+10FFFF beyond
  return {};
}

// How many bytes from `at` belong to the sequence its lead byte starts, stopping at the first
// byte that cannot continue it; at least 1.
std::size_t matching_prefix(std::string_view text, std::size_t at) {
  const Lead lead = lead_of(static_cast<unsigned char>(text[at]));
  std::size_t end = at + 1;
  for (; lead.length != 0 && end < text.size() && end < at + lead.length; ++end) {
    const auto byte = static_cast<unsigned char>(text[end]);
    const bool second = end == at + 1;
    if (byte < (second ? lead.second_min : 0x80) || byte > (second ? lead.second_max : 0xBF)) break;
  }
  return end - at;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return 1;
  const std::size_t length = lead_of(byte).length;
  return length != 0 && matching_prefix(text, at) == length ? length : 0;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    // Plain ASCII, most text, is taken a run at a time.
    std::size_t plain = at;
    while (plain < bytes.size() && static_cast<unsigned char>(bytes[plain]) < 0x80) ++plain;
    if (plain != at) {
      out.append(bytes.substr(at, plain - at));
      at = plain;
      continue;
    }
    if (std::size_t length = utf8_sequence_length(bytes, at)) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out += replacement_character;
      at += matching_prefix(bytes, at);
    }
  }
  return out;
}

std::string ascii_with_replacement(std::string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ascii += text[at++];
      continue;
    }
    ascii += '?';
    at += std::max<std::size_t>(1, utf8_sequence_length(text, at));
  }
  return ascii;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  return count;
}

}  // namespace tarnbeck

/*
 * Converts between bytes and Base64 or hexadecimal text. Encoding and decoding both collect bits
 * in a small buffer and take groups from its top, and the chosen alphabet changes only the
 * characters for 62 and 63. Decoders report unusable input as nullopt, which differs from the
 * empty string that empty input gives.
 */
#include "base/token_encoding.h"

namespace tarnbeck {
namespace {

const char* characters(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                              : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

int sextet(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (alphabet == Base64Alphabet::standard ? '+' : '-')) return 62;
  if (c == (alphabet == Base64Alphabet::standard ? '/' : '_')) return 63;
  return -1;
}

// Padding "=" is foreign to both alphabets: the strict form refuses it, while the tolerant form
// skips it like any other foreign character.
std::optional<std::string> decode(std::string_view text, Base64Alphabet alphabet, bool skip_foreign) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0, count = 0;
  for (char c : text) {
    int value = sextet(c, alphabet);
    if (value < 0) {
      if (skip_foreign) continue;
      return std::nullopt;
    }
    // At most 12 bits are pending at a time, so older bits shifted out of the buffer are no longer
    // needed.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    ++count;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // A single character left over carries 6 bits, too few for a byte; only characters of the
  // alphabet are counted.
  if (count % 4 == 1) return std::nullopt;
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const char* table = characters(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char byte : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(byte);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += table[(buffer >> bits) & 63];
    }
  }
  // Fills the last group with zero bits and adds no padding: "f" leaves the bits 10, which become
  // 100000, or "g".
  if (bits > 0) out += table[(buffer << (6 - bits)) & 63];
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  return decode(text, alphabet, false);
}

std::optional<std::string> base64_decode_tolerant(std::string_view text, Base64Alphabet alphabet) {
  return decode(text, alphabet, true);
}

std::optional<std::string> hex_decode(std::string_view text) {
  // An even length also keeps text[i + 1] in range below.
  if (text.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace tarnbeck

/*
 * Checks the token encodings against fixed vectors, in both directions where an encoder exists.
 * The Base64 table serves both alphabets at once, the second table runs the same text through the
 * strict and the tolerant decoder, and the last covers hexadecimal. An empty optional stands for
 * refused input, which is a different result from an empty string.
 */
#include "base/token_encoding.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tarnbeck {
namespace {

struct Case {
  std::string bytes;
  std::string standard;
  std::string url_safe;
};

TEST(TokenEncoding, Base64BothAlphabetsWithoutPadding) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two on which the
  // alphabets differ. Strings holding a zero byte need an explicit length, or they would end
  // there.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg"},
      {"fo", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\x00\x01\xfe", 3), "AAH+", "AAH-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::standard), c.standard);
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::url_safe), c.url_safe);
    EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::url_safe), base64_url_encode(c.bytes));
    EXPECT_EQ(base64_decode(c.standard, Base64Alphabet::standard), c.bytes);
    EXPECT_EQ(base64_decode(c.url_safe, Base64Alphabet::url_safe), c.bytes);
  }
}

struct DecodeCase {
  std::string text;
  std::optional<std::string> strict, tolerant;
};

TEST(TokenEncoding, StrictAndTolerantDecoding) {
  const DecodeCase cases[] = {
      {"Zm8=", std::nullopt, "fo"},
      {"Zm9v\r\nYg==", std::nullopt, "foob"},
      {"Z", std::nullopt, std::nullopt},
      {"Zm9vY", std::nullopt, std::nullopt},
      {"-_-_", std::nullopt, ""},  // URL-safe characters are foreign to the standard alphabet
      {"Zm9v", "foo", "foo"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(base64_decode(c.text, Base64Alphabet::standard), c.strict) << c.text;
    EXPECT_EQ(base64_decode_tolerant(c.text, Base64Alphabet::standard), c.tolerant) << c.text;
  }
}

TEST(TokenEncoding, Hexadecimal) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""}, {"00ff", std::string("\x00\xff", 2)}, {"A0b1", "\xa0\xb1"}, {"abc", std::nullopt}, {"zz", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(hex_decode(text), bytes) << text;
}

}  // namespace
}  // namespace tarnbeck

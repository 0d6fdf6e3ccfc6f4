#include "base/utf8.h"
#include <gtest/gtest.h>

#include <utility>

namespace tarnbeck {
namespace {

TEST(AsciiWithReplacement, EachNonAsciiCharacterBecomesOneQuestionMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"caf\u00e9", "caf?"},
      {"\u20ac5", "?5"},
      {"\U0001F680!", "?!"},
      {"\xff\xfe", "??"},  // bytes that start no character
      {"\xc3", "?"},       // sequence cut short at the end
      {"\xe2\x82"
       "A",
       "??A"},                  // sequence cut short by ASCII
      {"\xc0\xaf", "??"},       // overlong form
      {"\xed\xa0\x80", "???"},  // surrogate
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ascii_with_replacement(text), expected) << text;
}

TEST(ValidUtf8, EachMaximalIllFormedPartBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82x", r + "x"},               // a cut-short sequence is one part
      {"\xC0\xAF", r + r},                  // overlong: neither byte starts a character
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x9A", r},                  // cut short at the end
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(valid_utf8(bytes), expected) << bytes;
  EXPECT_EQ(utf8_length("caf\xC3\xA9"), 4u);
}

}  // namespace
}  // namespace tarnbeck

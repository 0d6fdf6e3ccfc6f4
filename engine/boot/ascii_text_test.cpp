#include "boot/ascii_text.h"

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
      {"\xff\xfe", "??"},                // bytes that start no character
      {"\xc3", "?"},                     // sequence cut short at the end
      {"\xe2\x82" "A", "??A"},           // sequence cut short by ASCII
      {"\xc0\xaf", "??"},                // overlong form
      {"\xed\xa0\x80", "???"},           // surrogate
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ascii_with_replacement(text), expected) << text;
}

}  // namespace
}  // namespace tarnbeck

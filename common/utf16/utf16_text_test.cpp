/*
 * Runs the conversion over a table of valid, malformed and NUL-holding texts.
 */
#include "utf16/utf16_text.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

// A refused sequence yields one U+FFFD per byte, hence three for the encoded surrogate. The
// explicit length 10 keeps the NUL and the text behind it in the string.
TEST(Utf16, ConvertsAndRefusesEmbeddedNul) {
  const struct {
    std::string utf8;
    std::optional<std::u16string> utf16;
  } cases[] = {
      {"Tarnbeck", u"Tarnbeck"},
      {"", u""},
      {"Ready — start", u"Ready — start"},
      {"\xf0\x9f\x92\xbb pc", u"\U0001F4BB pc"},
      {"bad \xff byte", u"bad \xfffd byte"},
      {"cut \xe2\x80", u"cut \xfffd\xfffd"},
      {"overlong \xc0\xaf", u"overlong \xfffd\xfffd"},
      {"surrogate \xed\xa0\x80", u"surrogate \xfffd\xfffd\xfffd"},
      {std::string("nul\0inside", 10), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_text(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks how edition indexes are normalised from route digits and query text, and how they compare
 * with edition numbers.
 */
#include "library/edition_index.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

TEST(EditionIndex, DigitsAreKeptAsGivenWithoutLeadingZeros) {
  const std::pair<const char*, const char*> route_digits[] = {
      {"6", "6"},
      {"06", "6"},
      {"0", ""},
      {"000", ""},
      {"1234567890", "1234567890"},
      {"99999999999999999999999", "99999999999999999999999"},
      {"", ""},
      {"6a", ""},
  };
  for (const auto& [text, digits] : route_digits) EXPECT_EQ(EditionIndex::from_digits(text).digits(), digits) << text;

  // Blanks around the number are accepted but not inside it. 18446744073709551622 is 2^64 + 6, so
  // a wrapping 64-bit conversion would turn it into 6.
  const std::pair<const char*, const char*> queries[] = {
      {"6", "6"},  {" 6 ", "6"}, {"+6", "6"},
      {"-6", ""},  {"abc", ""},  {"", ""},
      {"6 6", ""}, {"0", ""},    {"18446744073709551622", "18446744073709551622"},
  };
  for (const auto& [text, digits] : queries) EXPECT_EQ(EditionIndex::from_query(text).digits(), digits) << text;
}

TEST(EditionIndex, NamesTheEditionWithTheSameNumber) {
  EXPECT_TRUE(EditionIndex::from_digits("006").is(6));
  EXPECT_FALSE(EditionIndex::from_digits("6").is(7));
  EXPECT_FALSE(EditionIndex::from_digits("18446744073709551622").is(6));  // never wrapped into a small number
  // An empty index names no edition, not even number 0.
  EXPECT_FALSE(EditionIndex().is(0));
}

}  // namespace
}  // namespace tarnbeck

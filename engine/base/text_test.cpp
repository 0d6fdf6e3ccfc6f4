/*
 * Checks the text helpers against fixed tables and known results, with the UTF-8 length helper
 * alongside.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tarnbeck {
namespace {

// The two bytes of the accented letter count as separators like any other, so they merge with the
// blank into one dash.
TEST(Slugify, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"Windows 11 Pro (x64)", "windows-11-pro-x64"},
      {"***", "image"},
      {"", "image"},
      {"--Already--Slug--", "already-slug"},
      {"Caf\xC3\xA9 Tools", "caf-tools"},
      {"a__b..c", "a-b-c"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
}

// The last two rows fix the edges: no unit above TB, and a value that rounds up without moving to
// the next unit.
TEST(HumanSize, Table) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1536ull * 1024, "1.5 MB"},
      {1024ull * 1024 * 1024 * 1024 * 1024, "1024.0 TB"},
      {1024ull * 1024 - 1, "1024.0 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes), text) << bytes;
}

TEST(Base64Url, MatchesKnownVectorsWithoutPadding) {
  EXPECT_EQ(base64_url_encode(""), "");
  EXPECT_EQ(base64_url_encode("f"), "Zg");
  EXPECT_EQ(base64_url_encode("fo"), "Zm8");
  EXPECT_EQ(base64_url_encode("foo"), "Zm9v");
  // These bytes split into 62, 63, 62, 63, the two values where the URL-safe alphabet differs from
  // the standard one.
  EXPECT_EQ(base64_url_encode("\xfb\xff\xbf"), "-_-_");
}

TEST(TextHelpers, TrimLowerAndLength) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(to_lower_ascii("AuTo"), "auto");
  EXPECT_EQ(utf8_length("caf\xC3\xA9"), 4u);
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks name cleaning and the two decisions made from it with tables of input and expected
 * result. Each name goes through clean_entry_name first, as it does during extraction, so the
 * tables also show how spelling variants end up at the same decision.
 */
#include "core/entry_name.h"

#include <gtest/gtest.h>

namespace tarnbeck::desktop {
namespace {

// The rows "a/../../c" and "/../file" differ on purpose: a relative name keeps the ".." it cannot
// resolve, while a rooted one loses it.
TEST(EntryName, CleansLexicallyAndUsesBackslashes) {
  const struct {
    const char* name;
    const char* cleaned;
  } cases[] = {
      {"tarnbeck.exe", "tarnbeck.exe"},
      {"tools/Install-FirewallRules.ps1", "tools\\Install-FirewallRules.ps1"},
      {"data//windows/./x", "data\\windows\\x"},
      {"data/windows/../http/boot/", "data\\http\\boot"},
      {"a/b/../../c", "c"},
      {"a/../../c", "..\\c"},
      {"../../x", "..\\..\\x"},
      {"./", "."},
      {"", "."},
      {"..hidden", "..hidden"},
      {"a\\..\\..\\evil", "..\\evil"},
      {"/abs/file", "\\abs\\file"},
      {"/../file", "\\file"},
  };
  // The input name is added to the message, so a failing row can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(clean_entry_name(c.name).text, c.cleaned) << c.name;
}

// "data/" is accepted because a trailing separator adds no part, while "x/.." is skipped because
// its parts cancel out.
TEST(EntryName, SkipsNamesOutsideTheInstallRoot) {
  const struct {
    const char* name;
    bool skipped;
  } cases[] = {
      {"tarnbeck.exe", false},
      {"data/", false},
      {".hidden", false},
      {"..", true},
      {"../x", true},
      {"..hidden", true},  // begins with two dots
      {"a/../../x", true},
      {"/etc/passwd", true},
      {"\\Windows\\System32\\x.dll", true},
      {"C:/Windows/x.dll", true},
      {"C:x.dll", true},
      {"file.txt:stream", true},
      {"./", true},  // nothing to create below the root
      {"x/..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(skipped_entry(clean_entry_name(c.name)), c.skipped) << c.name;
}

// "./config.default.json" matches only because cleaning removes the dot, and plain "data" does not
// match because the prefix includes the separator.
TEST(EntryName, KeepsShippedDefaultsDataAndLogsCaseSensitively) {
  const struct {
    const char* name;
    bool kept;
  } cases[] = {
      {"config.default.json", true},
      {"./config.default.json", true},
      {"Config.default.json", false},
      {"config.json", false},
      {"data/iso-inbox/.keep", true},
      {"data\\x", true},
      {"Data/x", false},
      {"DATA/x", false},
      {"logs/.keep", true},
      {"logsx/y", false},
      {"data", false},
      {"tools/Install-FirewallRules.ps1", false},
      {"tarnbeck.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_when_present(clean_entry_name(c.name)), c.kept) << c.name;
}

}  // namespace
}  // namespace tarnbeck::desktop

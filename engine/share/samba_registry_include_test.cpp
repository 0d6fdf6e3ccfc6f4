/*
 * Tests the smb.conf edit in two ways: as a table of input and output texts for the pure string
 * function, and on a real file in a temporary directory, where repeated calls show the backup, the
 * file mode and the unchanged case. Exact text comparison also pins the position of the added
 * line.
 */
#include "share/samba_registry_include.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

TEST(SambaRegistryInclude, AddsTheLineToGlobalOnlyWhereRegistrySharesAreNotServed) {
  struct Case {
    const char* what;
    const char* conf;
    const char* expected;  // nullptr: left as it is
  } cases[] = {
      {"stock layout", "# comment\n[global]\n   workgroup = W\n\n#=== Shares ===\n[homes]\n   path = /h\n",
       "# comment\n[global]\n   workgroup = W\n   include = registry\n\n#=== Shares ===\n[homes]\n   path = /h\n"},
      {"already included", "[global]\n\tInclude=Registry\n", nullptr},
      {"registry backend", "[Global]\n  config backend = registry\n", nullptr},
      {"commented include", "[global]\n; include = registry\n# include = registry\n   a = b\n",
       "[global]\n; include = registry\n# include = registry\n   a = b\n   include = registry\n"},
      {"include in a share", "[global]\n   a = b\n[media]\n   include = registry\n",
       "[global]\n   a = b\n   include = registry\n[media]\n   include = registry\n"},
      {"empty global", "[global]\n[homes]\n", "[global]\n   include = registry\n[homes]\n"},
      {"no global section", "[homes]\n   path = /h\n", "[homes]\n   path = /h\n[global]\n   include = registry\n"},
      {"CRLF file", "[global]\r\n   a = b\r\n", "[global]\r\n   a = b\r\n   include = registry\r\n"},
  };
  for (const Case& c : cases) {
    auto changed = with_registry_include(c.conf);
    // A null expectation means the function must return no text at all, which is how the file
    // function knows not to write.
    if (!c.expected) {
      EXPECT_FALSE(changed) << c.what;
    } else {
      ASSERT_TRUE(changed) << c.what;
      EXPECT_EQ(*changed, c.expected) << c.what;
    }
  }
}

TEST(SambaRegistryInclude, TheFileIsReplacedWholeWithItsModeAndTheFirstOriginalIsKept) {
  testing::TempAppDir dir;
  const fs::path conf = dir.path() / "smb.conf";
  dir.write("smb.conf", "[global]\n   a = b\n");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
  // did not carry the mode over would show.
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  EXPECT_TRUE(ensure_registry_include(conf));
  EXPECT_EQ(dir.read("smb.conf"), "[global]\n   a = b\n   include = registry\n");
  EXPECT_EQ(dir.read("smb.conf.tarnbeck-backup"), "[global]\n   a = b\n");
#ifndef _WIN32
  EXPECT_EQ(fs::status(conf).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
  // The file now has the include, so the second call must report no change.
  EXPECT_FALSE(ensure_registry_include(conf));
  // Edited back by hand: the include returns, the first backup stays.
  dir.write("smb.conf", "[global]\n   c = d\n");
  EXPECT_TRUE(ensure_registry_include(conf));
  EXPECT_EQ(dir.read("smb.conf.tarnbeck-backup"), "[global]\n   a = b\n");
  // Two entries, smb.conf and its backup: no temporary file of the replacement may stay behind,
  // and no second backup may appear.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tarnbeck

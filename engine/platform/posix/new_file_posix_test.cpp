/*
 * Checks that create_new_file gives a file its exact mode before a byte is written, and that it
 * refuses a path already taken by a file or a link and leaves the target as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/new_file.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck::platform {
namespace {

namespace testing = ::tarnbeck::testing;

namespace fs = std::filesystem;

TEST(NewFileTest, HasItsModeFromItsCreation) {
  struct Case {
    const char* name;
    mode_t umask_bits;
    std::optional<fs::perms> asked;
    mode_t expected;
  };
  // A mode asked for is not narrowed: 0644 under umask 077 stays 0644. Without one the default
  // 0666 is, so 027 leaves 0640.
  const Case cases[] = {
      {"secret", 022, fs::perms::owner_read | fs::perms::owner_write, 0600},
      {"kept mode wider than the umask", 077, fs::perms(0644), 0644},
      {"the default under the umask", 027, std::nullopt, 0640},
  };
  for (const Case& c : cases) {
    testing::TempAppDir dir;
    // The umask belongs to the whole process, so it is put back right after the call, before a
    // failed assertion can leave the test.
    const mode_t previous = ::umask(c.umask_bits);
    std::error_code error;
    auto out = create_new_file(dir.path() / "file", c.asked, error);
    ::umask(previous);
    ASSERT_TRUE(out) << c.name << ": " << error.message();
    // Before a byte is written: the mode is the file's from its creation, not set afterwards.
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
    *out << "bytes";
    // Destroying the stream flushes and closes the file, so the bytes can be read back.
    out.reset();
    std::ifstream in(dir.path() / "file");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "bytes") << c.name;
  }
}

TEST(NewFileRefusalTest, NeverOpensAnExistingFileOrFollowsALink) {
  testing::TempAppDir dir;
  const fs::path victim = dir.path() / "victim";
  std::ofstream(victim) << "kept";
  fs::create_symlink(victim, dir.path() / "link");
  for (const char* name : {"victim", "link"}) {
    std::error_code error;
    EXPECT_EQ(create_new_file(dir.path() / name, fs::perms(0600), error), nullptr) << name;
    EXPECT_EQ(error, std::errc::file_exists) << name;
  }
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
  // Shows that 0600 was not applied to the victim; this needs a umask that leaves others the right
  // to read, such as 022.
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::others_read, fs::perms::others_read);
}

}  // namespace
}  // namespace tarnbeck::platform

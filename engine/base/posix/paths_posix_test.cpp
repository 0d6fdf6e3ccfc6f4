/*
 * Checks on POSIX systems which permission bits a file has after it is replaced, for ordinary and
 * private writes.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type bits, leaving only the mode that chmod sets.
  return info.st_mode & 07777;
}

TEST(WriteFilePosix, AReplacedFileKeepsItsModeAndAPrivateFileIsItsOwnersAlone) {
  testing::TempAppDir dir;
  const auto file = dir.path() / "config.json";
  write_file(file, "{}\n");
  ::chmod(file.c_str(), 0600);
  write_file(file, "{\"a\": 1}\n");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), "{\"a\": 1}\n");

  const auto secret = dir.path() / "link.json";
  write_private_file(secret, "token");
  EXPECT_EQ(mode_of(secret), 0600u);
  ::chmod(secret.c_str(), 0644);
  write_private_file(secret, "token 2");
  EXPECT_EQ(mode_of(secret), 0600u);
}

}  // namespace
}  // namespace tarnbeck

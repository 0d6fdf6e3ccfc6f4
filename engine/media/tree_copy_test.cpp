/*
 * Pins down what a tree copy shows and what it leaves on disk. The first test moves a clock by
 * hand and reads a string stream, so the text is exact; the second runs copy_tree on real files.
 */
#include "media/tree_copy.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

TEST(CopyProgress, ShowsBytesFilesRateAndTimeLeftAtMostOnceASecond) {
  auto now = std::chrono::steady_clock::time_point{};
  std::ostringstream out;
  // The clock reads `now` by reference, so moving the variable passes time without sleeping.
  CopyProgress progress(out, 4ull << 30, 200, [&] { return now; });
  progress.add_bytes(100 << 20);
  EXPECT_EQ(out.str(), "") << "nothing shown before a second has passed";
  now += std::chrono::seconds(2);
  progress.add_bytes(100 << 20);
  // 200 MB in 2 seconds is 100 MB/s; 4096 - 200 = 3896 MB remain, so 38.96 seconds show as
  // 0:00:39.
  EXPECT_EQ(out.str(), "\r  200.0 MB of 4.0 GB, 0 of 200 files, 100.0 MB/s, about 0:00:39 left   ");
  now += std::chrono::milliseconds(500);
  progress.file_done();
  EXPECT_EQ(out.str().find("1 of 200"), std::string::npos);
  // 2 + 0.5 + 60 = 62.5 seconds in all, shown as 0:01:03.
  now += std::chrono::seconds(60);
  progress.finish();
  EXPECT_NE(out.str().find("\r  Copied 200.0 MB in 1 files (0:01:03)."), std::string::npos) << out.str();
}

TEST(CopyTree, MergesIntoTheDestinationKeepingTimesAndEmptyFolders) {
  TempAppDir dir;
  dir.write("src/a.txt", "new");
  dir.write("src/sub/deep/b.bin", std::string(3 << 20, 'x'));
  std::filesystem::create_directories(dir.path() / "src/empty");
  dir.write("dst/a.txt", "old content");
  dir.write("dst/kept.txt", "kept");
  // Two days back, so the time of a fresh write could not match by accident.
  auto stamp = std::filesystem::last_write_time(dir.path() / "src/sub/deep/b.bin") - std::chrono::hours(48);
  std::filesystem::last_write_time(dir.path() / "src/sub/deep/b.bin", stamp);
  std::ostringstream out;
  copy_tree(dir.path() / "src", dir.path() / "dst", out);
  EXPECT_EQ(dir.read("dst/a.txt"), "new");
  EXPECT_EQ(dir.read("dst/kept.txt"), "kept");
  EXPECT_EQ(dir.read("dst/sub/deep/b.bin"), std::string(3 << 20, 'x'));
  EXPECT_EQ(std::filesystem::last_write_time(dir.path() / "dst/sub/deep/b.bin"), stamp);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "dst/empty"));
  EXPECT_NE(out.str().find("Copied 3.0 MB in 2 files"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace tarnbeck

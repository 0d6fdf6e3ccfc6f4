/*
 * Tests reading and replacing files on the real file system, in a temporary folder for each test.
 * Failures must name the file and carry the system's reason, and a replacement must be complete,
 * leave no temporary file behind and not disturb a reader. Folder listings serve as the check for
 * leftovers, since the temporary file is created beside its target.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "platform/shared_file.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// Each failure is a std::system_error whose text names the file and gives the system's reason.
TEST(FileErrors, CarryTheSystemsReason) {
  TempAppDir dir;
  std::filesystem::create_directories(dir.path() / "folder");
  const std::filesystem::path missing = dir.path() / "missing.txt";
  const std::filesystem::path folder = dir.path() / "folder";
  const std::filesystem::path in_missing_folder = dir.path() / "no-such-folder" / "file.txt";
  // Reading and hashing must give the same wording. The two write cases fail at different steps: a
  // missing folder when the temporary file is created, a folder in the way when that file should
  // take its name.
  const struct {
    const char* name;
    std::function<void()> operation;
    std::string message;
  } cases[] = {
      {"read a missing file", [&] { read_file(missing); }, "Could not read " + path_text(missing)},
      {"hash a missing file", [&] { file_sha256(missing); }, "Could not read " + path_text(missing)},
      {"write onto a folder", [&] { write_file(folder, "x"); }, "Could not write " + path_text(folder)},
      {"write into a missing folder", [&] { write_file(in_missing_folder, "x"); },
       "Could not write " + path_text(in_missing_folder)},
  };
  for (const auto& c : cases) {
    try {
      c.operation();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::system_error& e) {
      EXPECT_NE(e.code().value(), 0) << c.name;
      // Compares the whole text, built from the error's own code, so the wording of the system's
      // reason may differ between platforms.
      EXPECT_EQ(std::string(e.what()), c.message + ": " + e.code().message()) << c.name;
    }
  }
}

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no particular order.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  testing::TempAppDir dir;
  fs::path file = dir.path() / "config.json";
  write_file(file, std::string(10000, 'x'));
  // Far shorter than the first content, so bytes left over from the old file would show in the
  // comparison.
  write_file(file, "{}\n");
  EXPECT_EQ(read_file(file), "{}\n");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFile, FailureIsASystemErrorNamingTheFileAndKeepsTheOldContent) {
  testing::TempAppDir dir;
  struct Case {
    const char* name;
    fs::path target;
  };
  fs::create_directories(dir.path() / "folder");
  // Gives the folder in the way some content, so the test can show that the failed write left it
  // alone.
  write_file(dir.path() / "folder" / "inside.txt", "kept");
  const Case cases[] = {
      {"missing folder", dir.path() / "missing" / "config.json"},
      {"a folder in the way", dir.path() / "folder"},
  };
  for (const auto& c : cases) {
    try {
      write_file(c.target, "new");
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string(e.what()).find("Could not write " + path_text(c.target)), std::string::npos) << e.what();
      EXPECT_TRUE(e.code()) << c.name;
    }
  }
  // The second case fails after its temporary file was written, so this listing shows that the
  // failure path removed it.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(read_file(dir.path() / "folder" / "inside.txt"), "kept");
}

// The engine rewrites reports, the job cache and config.json while the dashboard, the feed or
// the launcher read them; a reader must neither stop the rewrite nor see a mixture.
TEST(WriteFile, ReplacesAFileThatIsBeingRead) {
  testing::TempAppDir dir;
  fs::path file = dir.path() / "jobs.json";
  // Large enough that the first get is not expected to buffer it all, so the rest must still come
  // from the old file after the replacement.
  const std::string old_text(200000, 'o');
  write_file(file, old_text);
  std::error_code error;
  auto reader = platform::open_for_reading(file, error);
  ASSERT_TRUE(reader) << error.message();
  char first = 0;
  reader->get(first);

  // An exception leaving the thread's function would end the process, so it is carried to the main
  // thread and reported after the join.
  std::exception_ptr failure;
  std::thread writer([&] {
    try {
      write_file(file, "new");
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Gives the writer time to reach the replacement while the reader is still open.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string rest((std::istreambuf_iterator<char>(*reader)), std::istreambuf_iterator<char>());
  reader.reset();  // where the system cannot rename over an open file, the write waits for this
  writer.join();

  // One mixed or missing byte would show here: the reader must get all 200000 old characters
  // although the name may already belong to the new file.
  EXPECT_EQ(first + rest, old_text);
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"jobs.json"});
}

}  // namespace
}  // namespace tarnbeck

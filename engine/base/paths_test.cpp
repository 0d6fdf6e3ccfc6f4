#include "base/paths.h"

#include <gtest/gtest.h>

#include <system_error>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(read_file(dir.path() / "folder" / "inside.txt"), "kept");
}

}  // namespace
}  // namespace tarnbeck

#include "base/paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "base/files.h"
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
      EXPECT_EQ(std::string(e.what()), c.message + ": " + e.code().message()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnbeck

/*
 * Checks on real files that readers opened through open_for_reading do not stand in the way of a
 * replacement, and that replace_file gives up in bounded time when another handle does. Each test
 * gets its own temporary folder with one small file, and handles opened directly through the
 * Windows API play the other programs.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>

#include "platform/shared_file.h"

namespace tarnbeck::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SharedFileTest : public ::testing::Test {
 protected:
  SharedFileTest() {
    std::random_device seed;
    // Two random numbers in the name keep parallel or repeated runs apart.
    folder_ = fs::temp_directory_path() / ("tarnbeck-shared-" + std::to_string(seed()) + std::to_string(seed()));
    fs::create_directories(folder_);
    file_ = folder_ / "jobs.json";
    std::ofstream(file_, std::ios::binary) << "old";
  }
  ~SharedFileTest() override {
    // With an error code remove_all reports a failed deletion here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string content() {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What a rename over the file needs: opening it for deletion while the reader holds it.
  DWORD open_for_deletion() {
    // This handle shares everything, so a sharing violation can only come from how the other
    // handle was opened.
    HANDLE handle = CreateFileW(file_.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(handle);
    return ERROR_SUCCESS;
  }
  fs::path folder_, file_;
};

TEST_F(SharedFileTest, ReadersShareDeletion) {
  {
    // This stream does not share deletion, which shows that the check can fail. The scope closes
    // it before the shared reader is tried.
    std::ifstream plain(file_, std::ios::binary);  // how the C++ library opens files
    ASSERT_TRUE(plain);
    EXPECT_EQ(open_for_deletion(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  std::error_code error;
  auto reader = open_for_reading(file_, error);
  ASSERT_TRUE(reader) << error.message();
  EXPECT_EQ(open_for_deletion(), static_cast<DWORD>(ERROR_SUCCESS));
  std::string text(std::istreambuf_iterator<char>(*reader), std::istreambuf_iterator<char>{});
  EXPECT_EQ(text, "old");

  auto missing = open_for_reading(folder_ / "missing.json", error);
  EXPECT_FALSE(missing);
  EXPECT_EQ(error.value(), ERROR_FILE_NOT_FOUND);
}

// A program that holds the file without delete sharing blocks the replacement for about a second,
// then the system's reason is returned and the file keeps its content.
TEST_F(SharedFileTest, ReplacementWaitsABoundedTimeForAHolder) {
  // Sharing only reads denies the delete access that a rename over the file needs.
  HANDLE holder =
      CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  fs::path temporary = folder_ / "jobs.json.tmp";
  std::ofstream(temporary, std::ios::binary) << "new";
  auto started = std::chrono::steady_clock::now();
  std::error_code error = replace_file(temporary, file_);
  auto took = std::chrono::steady_clock::now() - started;
  CloseHandle(holder);
  EXPECT_TRUE(error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION) << error.message();
  EXPECT_EQ(error.category(), std::system_category());
  // The lower bound proves that the call retried, the upper one that it stopped; both leave slack
  // around one second for a slow machine.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(content(), "old");

  // The holder is closed now, so the same call succeeds; an empty error code converts to false.
  EXPECT_FALSE(replace_file(temporary, file_));
  EXPECT_EQ(content(), "new");
  // The temporary file was renamed, not copied, so its old name is gone.
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace tarnbeck::platform

/*
 * Exercises remove_tree on real temporary folders: the count of entries, a file held open by a
 * reader, and links. The open-file test runs the removal on a thread of its own with a time limit,
 * since a hang is the very failure it looks for.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/paths.h"
#include "platform/shared_file.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Carries both results of remove_tree, the count and the first error, across the thread boundary
// in one value.
struct Removal {
  std::uintmax_t removed = 0;
  std::error_code error;
};

// remove_tree on its own thread, so a removal that never returns fails the test instead of
// hanging the run.
std::optional<Removal> remove_tree_within(const fs::path& path, std::chrono::seconds limit) {
  // Shared with the thread, which may outlive this call after a timeout and must still have a
  // promise to fulfil. For the same reason the lambda captures the path by copy.
  auto promise = std::make_shared<std::promise<Removal>>();
  auto result = promise->get_future();
  std::thread([promise, path] {
    Removal removal;
    removal.removed = remove_tree(path, removal.error);
    promise->set_value(removal);
  }).detach();
  // A future taken from a promise does not wait in its destructor, so returning early here really
  // returns.
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(RemoveTreeTest, RemovesNestedFoldersAndCountsEveryEntry) {
  testing::TempAppDir dir;
  dir.write("media/win11/sources/boot.wim", "wim");
  dir.write("media/win11/setup.exe", "exe");
  fs::create_directories(dir.path() / "media/empty");
  std::error_code error;
  // The folders are media, win11, sources and empty; the top folder counts as well.
  EXPECT_EQ(remove_tree(dir.path() / "media", error), 6u);  // 2 files, 4 folders
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(dir.path() / "media"));
  EXPECT_EQ(remove_tree(dir.path() / "media", error), 0u);
  EXPECT_FALSE(error) << "a missing folder is already removed";
  dir.write("single.txt", "x");
  EXPECT_EQ(remove_tree(dir.path() / "single.txt", error), 1u);
  EXPECT_FALSE(error);
}

TEST(RemoveTreeTest, AFileStillOpenInASubfolderEndsTheRemovalInsteadOfHangingIt) {
  testing::TempAppDir dir;
  dir.write("tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", "shim");
  dir.write("tftp/ipxeboot/x86_64-sb/snponly.efi", "snp");
  std::error_code open_error;
  auto reader = platform::open_for_reading(dir.path() / "tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", open_error);
  ASSERT_TRUE(reader) << open_error.message();
  auto first = remove_tree_within(dir.path() / "tftp", 20s);
  ASSERT_TRUE(first) << "the removal did not return while a file was open";
  // The sibling must be gone whichever file was tried first: one failure does not stop the rest.
  EXPECT_FALSE(fs::exists(dir.path() / "tftp/ipxeboot/x86_64-sb/snponly.efi"));
  // Windows keeps the open file's name, and so its folders, until the reader closes it.
  if (fs::exists(dir.path() / "tftp")) {
    // Where the open file did not keep the tree standing, the first removal may have succeeded, so
    // an error is expected only if the folder is still there.
    EXPECT_TRUE(first->error);
  }
  // Closing the reader lets the second attempt finish the job on either kind of host.
  reader.reset();
  auto second = remove_tree_within(dir.path() / "tftp", 20s);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->error) << second->error.message();
  EXPECT_FALSE(fs::exists(dir.path() / "tftp"));
}

TEST(RemoveTreeTest, LinksAreRemovedWithoutTouchingWhatTheyPointTo) {
  testing::TempAppDir dir;
  dir.write("kept/customer.txt", "keep me");
  dir.write("scratch/file.txt", "x");
  // The scratch folder gets one link to a folder and one to a file, because a followed folder link
  // would empty "kept".
  if (!dir.link("kept", "scratch/folder-link") || !dir.link("kept/customer.txt", "scratch/file-link"))
    GTEST_SKIP() << "symbolic links are not available here";
  std::error_code error;
  remove_tree(dir.path() / "scratch", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(fs::exists(dir.path() / "scratch"));
  EXPECT_EQ(dir.read("kept/customer.txt"), "keep me");
}

}  // namespace
}  // namespace tarnbeck

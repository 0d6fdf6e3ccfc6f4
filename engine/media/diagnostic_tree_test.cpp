/*
 * Tests the file look-ups on real folders and the parsing of 7-Zip's listing from a text, so 7-Zip
 * itself is not run. The look-up tests build a small root in a temporary folder, where sizes
 * matter only as the ranking of WIM files. Paths found are compared relative to the root and in
 * lower case, which lets one expectation hold whether or not the file system itself matches letter
 * case.
 */
#include "media/diagnostic_tree.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "media/iso_image_reader.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::TempAppDir;

// A root holding the files given as (path, size) pairs, each filled with that many bytes.
fs::path make_root(const TempAppDir& dir, const std::vector<std::pair<std::string, std::size_t>>& files) {
  for (const auto& [path, size] : files) dir.write("root/" + path, std::string(size, 'x'));
  // With an empty list nothing is written above, so the root is made here in any case.
  fs::create_directories(dir.path() / "root");
  return dir.path() / "root";
}

// The path found, relative to the root and in lower case: a Windows file system finds the usual
// spellings directly, others find them by the walk.
std::string found(const std::optional<fs::path>& path, const fs::path& root) {
  if (!path) return "none";
  // generic_u8string gives "/" between the parts on Windows too; its characters are then copied
  // one by one into a plain string.
  std::u8string text = path->lexically_relative(root).generic_u8string();
  return to_lower_ascii(std::string(text.begin(), text.end()));
}

TEST(FindWinpeWim, UsualPlacesFirstThenTheLargestPreferredImage) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> files;
    const char* expected;
  };
  // Among the preferred names, tools.wim (90) has neither "boot" nor "pe", so the choice lies
  // between 10 and 20 and BOOT2.wim wins. Install-pe.wim shows that the "install" prefix rules a
  // file out even with "pe" in its name.
  const Case cases[] = {
      {"sources before the root", {{"boot.wim", 50}, {"sources/boot.wim", 1}}, "sources/boot.wim"},
      {"Sources spelled with a capital", {{"Sources/boot.wim", 1}, {"x/big.wim", 90}}, "sources/boot.wim"},
      {"boot.wim at the root", {{"boot.wim", 1}, {"x/winpe.wim", 90}}, "boot.wim"},
      {"preferred names win over larger others",
       {{"a/tools.wim", 90}, {"b/WinPE_x64.WIM", 10}, {"c/BOOT2.wim", 20}},
       "c/boot2.wim"},
      {"install images never count", {{"sources/install.wim", 90}, {"x/Install-pe.wim", 90}}, "none"},
      {"the largest of all when none is preferred", {{"a/tools.wim", 10}, {"b/rescue.wim", 30}}, "b/rescue.wim"},
      {"no WIM at all", {{"readme.txt", 3}, {"wim", 3}}, "none"},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the files of one case from being found in the next.
    TempAppDir dir;
    fs::path root = make_root(dir, c.files);
    EXPECT_EQ(found(find_winpe_wim(root), root), c.expected) << c.what;
  }
}

TEST(FindDiagnosticIsoFile, CandidatesInOrderThenAnyLetterCase) {
  TempAppDir dir;
  fs::path root = make_root(dir, {{"BOOT/bcd", 1}, {"bootx64.efi", 1}, {"EFI/Boot/bootx64.efi", 1}});
  EXPECT_EQ(found(find_diagnostic_iso_file(root, {"EFI/Boot/bootx64.efi", "bootx64.efi"}), root),
            "efi/boot/bootx64.efi");
  // The outer backslashes fall away and the inner one counts as "/", leaving Boot/BCD, which
  // matches BOOT/bcd.
  EXPECT_EQ(found(find_diagnostic_iso_file(root, {"\\Boot\\BCD\\", "EFI/Microsoft/Boot/BCD"}), root), "boot/bcd");
  EXPECT_EQ(found(find_diagnostic_iso_file(root, {"Boot/boot.sdi", "boot.sdi"}), root), "none");
  // A root that does not exist gives "none" and no exception.
  EXPECT_EQ(found(find_diagnostic_iso_file(dir.path() / "missing", {"BCD"}), dir.path() / "missing"), "none");
}

TEST(CopyDiagnosticBootSupport, CopiesWhatIsFoundUnderTheTargetNames) {
  TempAppDir dir;
  fs::path root = make_root(dir, {{"efi/microsoft/boot/BOOTMGFW.EFI", 4}, {"Boot/Boot.SDI", 2}});
  // Three bytes are already there; the two bytes read back below show that the old file was
  // replaced, not kept or added to.
  dir.write("image/boot.sdi", "old");
  auto copied = copy_diagnostic_boot_support(root, dir.path() / "image");
  std::vector<std::string> targets;
  for (const auto& [target, source] : copied) targets.push_back(target);
  EXPECT_EQ(targets, (std::vector<std::string>{"boot.sdi", "bootx64.efi"}));
  EXPECT_EQ(dir.read("image/bootx64.efi"), "xxxx");
  EXPECT_EQ(dir.read("image/boot.sdi"), "xx");
  EXPECT_FALSE(fs::exists(dir.path() / "image/BCD"));
  EXPECT_EQ(fs::last_write_time(dir.path() / "image/bootx64.efi"),
            fs::last_write_time(root / "efi/microsoft/boot/BOOTMGFW.EFI"));
}

TEST(SevenZipListing, SizesOfFilesAndNoFolders) {
  // The three blocks cover a folder, a file with a backslash path, and a file without a Folder
  // line. Both line endings occur, and the last block has no blank line after it.
  const std::string listing =
      "Path = Boot\r\nFolder = +\r\nSize = \r\n\r\n"
      "Path = Boot\\bcd\r\nFolder = -\r\nSize = 16384\r\n\r\n"
      "Path = sources/boot.wim\nSize = 4096x\nAttributes = A\n";
  std::vector<IsoEntry> entries = parse_seven_zip_entries(listing);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "Boot/bcd");
  EXPECT_EQ(entries[0].size, 16384u);
  EXPECT_EQ(entries[1].path, "sources/boot.wim");
  // "4096x" is not a whole number, so the entry is kept with size 0.
  EXPECT_EQ(entries[1].size, 0u);
  EXPECT_EQ(parse_seven_zip_listing(listing), (std::vector<std::string>{"Boot/bcd", "sources/boot.wim"}));
}

}  // namespace
}  // namespace tarnbeck
